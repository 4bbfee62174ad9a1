// Execution contexts on Boost.Context fibers, with the AddressSanitizer annotations of each switch.
#include "sim/mcu/context.h"

#include <algorithm>
#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "sim/mcu/board.h"
#include "sim/mcu/context_detail.h"
#include "sim/mcu/core.h"

#if defined(ORVANE_SANITIZE)
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace ctx = boost::context;

namespace {
// Runs each context as a fiber on its own guarded stack and lets control pass directly between
// contexts and the harness. A switch records the leaving side in g_from and the target in
// g_current, then resumes the target; whichever side wakes stores the leaver's handle in the
// leaver's Impl, so that it can be resumed later. Unwinding throws through a suspended stack, or
// enters a context that never started just to finish it.
const std::size_t kPageSize = ctx::stack_traits::page_size();
}

struct Context::Impl {
  std::string name;
  std::size_t size = 0;
  std::function<void()> body;
  ctx::fiber fiber;  // the suspended state while this context does not run
  ctx::stack_context stack{};
  bool has_stack = false;
  bool started = false;
  bool finished = false;
  bool cancel = false;       // switched to only to finish (never started, being unwound)
  Impl *unwinder = nullptr;  // who unwinds us, to return to
  Context *owner = nullptr;
  // AddressSanitizer bookkeeping: the fake stack of this context while it is suspended, and the
  // bounds of its real stack.
  void *fake_stack = nullptr;
  const void *asan_bottom = nullptr;
  std::size_t asan_size = 0;
};

namespace detail {
// It has no fiber made for it: its handle is filled in when a context it switched to stores the
// caller, and its stack bounds are learnt in asan_finish.
Context::Impl g_harness;  // the host's own stack, where the harness runs
Context::Impl *g_current = &g_harness;
bool g_unwinding = false;
}  // namespace detail

namespace {

using detail::g_current;
using detail::g_harness;
using detail::g_unwinding;
using detail::Unwind;

Context::Impl *g_from = nullptr;  // the context that switched last (it is now suspended)

void asan_start(Context::Impl *leaving, const Context::Impl &to) {
#if defined(ORVANE_SANITIZE)
  // A null save slot tells AddressSanitizer that the leaving fiber is ending, so its fake stack is
  // released. Only fiber_main's final switch may pass null.
  __sanitizer_start_switch_fiber(leaving ? &leaving->fake_stack : nullptr, to.asan_bottom,
                                 to.asan_size);
#else
  (void)leaving;
  (void)to;
#endif
}

void asan_finish(Context::Impl &arrived) {
#if defined(ORVANE_SANITIZE)
  const void *bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(arrived.fake_stack, &bottom, &size);
  // Contexts get their bounds at allocation, so this fills in the harness's, the first time a
  // context is entered from it.
  if (g_from && !g_from->asan_bottom) {
    g_from->asan_bottom = bottom;
    g_from->asan_size = size;
  }
#else
  (void)arrived;
#endif
}

// Keeps the stack bounds boost allocates so the kernel can check them.
struct RecordingStack {
  ctx::protected_fixedsize_stack inner;
  // Boost moves the allocator into the fiber's own storage, so the bounds are written through this
  // pointer; the Impl must keep its address.
  Context::Impl *impl;
  ctx::stack_context allocate() {
    ctx::stack_context sc = inner.allocate();
    impl->stack = sc;
    impl->has_stack = true;
    // The lowest page is the guard page.
    const std::size_t guard = kPageSize;
    // Boost's sp is the top of the stack. With sc.size 68 KiB and 4 KiB pages, the usable part
    // starts at sp - 64 KiB and is 64 KiB long.
    impl->asan_bottom = static_cast<char *>(sc.sp) - sc.size + guard;
    impl->asan_size = sc.size - guard;
    return sc;
  }
  void deallocate(ctx::stack_context &sc) noexcept { inner.deallocate(sc); }
};

// The handle belongs to the context that switched last, not necessarily the one resumed earlier:
// if A switches to B, B to C and C to A, A wakes holding C's handle. After a context finishes the
// handle is empty.
void store_caller(ctx::fiber &&f) {
  if (g_from) g_from->fiber = std::move(f);
}

ctx::fiber fiber_main(Context::Impl *self, ctx::fiber &&caller) {
  asan_finish(*self);
  store_caller(std::move(caller));
  if (!self->cancel) {
    self->started = true;
    // An exception leaving a fiber's entry function would terminate the process, so all are caught
    // here. Unwind is the normal teardown path and sets no ending.
    try {
      self->body();
    } catch (const Unwind &) {
    } catch (const std::exception &e) {
      if (core_exists()) {
        core().set_ending_detail(std::string("exception in ") + self->name + ": " + e.what());
        core().end_run(Ending::kHostError);
      }
    } catch (...) {
      if (core_exists()) {
        core().set_ending_detail("unknown exception in " + self->name);
        core().end_run(Ending::kHostError);
      }
    }
    // A body that returns by itself is an error only while the run is live; the check keeps an
    // ending already set, and its detail, from being overwritten.
    if (core_exists() && core().ending() == Ending::kRunning && !g_unwinding) {
      core().set_ending_detail("context " + self->name + " returned");
      core().end_run(Ending::kHostError);
    }
  }
  self->finished = true;
  Context::Impl *back = self->unwinder ? self->unwinder : &g_harness;
  self->unwinder = nullptr;
  g_from = self;
  g_current = back;
  if (core_exists()) core().wake();
  asan_start(nullptr, *back);
  // Returning the handle makes Boost resume that context and free this stack, which is impossible
  // while still running on it.
  return std::move(back->fiber);
}

// The stack is allocated here, not at the first switch, so stack_low and stack_size work before
// the context starts.
void make_fiber(Context::Impl *impl) {
  impl->fiber = ctx::fiber(
      std::allocator_arg, RecordingStack{ctx::protected_fixedsize_stack(impl->size), impl},
      [impl](ctx::fiber &&caller) { return fiber_main(impl, std::move(caller)); });
}

}  // namespace

void detail::switch_to_impl(Context::Impl &to) {
  Context::Impl &from = *g_current;
  // A running context's own handle is empty, so resuming it would be invalid.
  if (&to == &from) return;
  if (to.finished) {
    std::fprintf(stderr, "orvane: switch to finished context %s\n", to.name.c_str());
    std::abort();
  }
  g_from = &from;
  g_current = &to;
  // What an entry must look at differs between the harness and firmware contexts.
  if (core_exists()) core().wake();
  asan_start(&from, to);
  ctx::fiber f = std::move(to.fiber).resume();
  asan_finish(from);
  store_caller(std::move(f));
}

Context::Context(std::string name, std::size_t stack_bytes, std::function<void()> body)
    : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  const std::size_t page = ctx::stack_traits::page_size();
  std::size_t size = std::max<std::size_t>(stack_bytes, 16 * 1024);
  // Rounds up to whole pages: 20000 bytes with 4096-byte pages becomes 5 pages, 20480 bytes.
  size = (size + page - 1) / page * page;
  impl_->size = size;
  impl_->body = std::move(body);
  impl_->owner = this;
  make_fiber(impl_.get());
  if (board_exists()) board().contexts_.push_back(this);
}

Context::~Context() {
  if (g_current == impl_.get()) {
    std::fprintf(stderr, "orvane: context %s destroyed while running\n", impl_->name.c_str());
    std::abort();
  }
  unwind();
  if (board_exists()) {
    auto &list = board().contexts_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void Context::unwind() {
  Impl &v = *impl_;
  if (v.finished) return;
  if (g_current == &v) {
    std::fprintf(stderr, "orvane: context %s unwinds itself\n", v.name.c_str());
    std::abort();
  }
  // Saved rather than cleared at the end because unwinds can nest: a destructor on the stack being
  // unwound may destroy another context, and the flag must stay true afterwards.
  bool was = g_unwinding;
  g_unwinding = true;
  if (core_exists()) core().wake();  // entries on the unwinding stack must see it
  v.unwinder = g_current;
  if (!v.started) {
    // There are no frames to unwind, so fiber_main is entered only to skip the body, mark the
    // context finished and switch back.
    v.cancel = true;
    detail::switch_to_impl(v);
  } else {
    Impl &me = *g_current;
    g_from = &me;
    g_current = &v;
    asan_start(&me, v);
    // The lambda runs on top of v's suspended stack, so Unwind emerges from the resume call v was
    // waiting in and travels down to the catch in fiber_main. The throw skips the lines after that
    // resume, so the lambda must first do their work: finish the sanitizer switch and store the
    // caller's handle.
    ctx::fiber f = std::move(v.fiber).resume_with([&v](ctx::fiber &&caller) -> ctx::fiber {
      asan_finish(v);
      store_caller(std::move(caller));
      throw Unwind{};
    });
    asan_finish(me);
    store_caller(std::move(f));
  }
  g_unwinding = was;
}

const std::string &Context::name() const {
  return impl_->name;
}
std::byte *Context::stack_low() const {
  if (!impl_->has_stack) return nullptr;
  return static_cast<std::byte *>(impl_->stack.sp) - impl_->stack.size + kPageSize;
}
std::size_t Context::stack_size() const {
  return impl_->has_stack ? impl_->stack.size - kPageSize : 0;
}
bool Context::started() const {
  return impl_->started;
}
bool Context::finished() const {
  return impl_->finished;
}

void switch_to(Context &to) {
  detail::switch_to_impl(*to.impl_);
}

bool unwinding() {
  return g_unwinding;
}

Context *current_context() {
  return g_current == &g_harness ? nullptr : g_current->owner;
}

}  // namespace sim
