// The kernel's API headers against the published CMSIS-RTOS2 and FreeRTOS values and layouts. On
// the board the firmware is built against the real headers; a code, constant, field order or
// signature that differs here would let the host build behave differently from the board build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "FreeRTOS.h"
#include "cmsis_os2.h"
#include "task.h"

namespace {

// Field order of the attribute records: the firmware's constant records are aggregates, so each
// field must sit where the real header puts it.
constexpr bool rising(std::initializer_list<std::size_t> offsets) {
  // Checks order and not exact offsets, because pointers are 4 bytes on the board and may be 8 on
  // the host, which shifts the fields after them. An empty list counts as rising.
  std::size_t prev = 0;
  bool first = true;
  for (std::size_t o : offsets) {
    // Equal offsets fail too, so {0, 4, 4} is rejected. The first offset is exempt: it is normally
    // 0 and would otherwise fail against the starting value of prev.
    if (!first && o <= prev) return false;
    prev = o;
    first = false;
  }
  return true;
}

// Two swapped fields of the same type, such as cb_size and stack_size, would still compile in a
// positional initialiser and silently exchange their values. This stops the build instead.
static_assert(rising({offsetof(osThreadAttr_t, name), offsetof(osThreadAttr_t, attr_bits),
                      offsetof(osThreadAttr_t, cb_mem), offsetof(osThreadAttr_t, cb_size),
                      offsetof(osThreadAttr_t, stack_mem), offsetof(osThreadAttr_t, stack_size),
                      offsetof(osThreadAttr_t, priority), offsetof(osThreadAttr_t, tz_module),
                      offsetof(osThreadAttr_t, reserved)}));
// Rising offsets alone would allow an extra field in front of the first one; a name at offset 0
// rules that out.
static_assert(offsetof(osThreadAttr_t, name) == 0);
static_assert(
    rising({offsetof(osMessageQueueAttr_t, name), offsetof(osMessageQueueAttr_t, attr_bits),
            offsetof(osMessageQueueAttr_t, cb_mem), offsetof(osMessageQueueAttr_t, cb_size),
            offsetof(osMessageQueueAttr_t, mq_mem), offsetof(osMessageQueueAttr_t, mq_size)}));

// Offsets say nothing about types, so the fields whose width or enum type matters are pinned
// separately.
static_assert(std::is_same_v<decltype(osThreadAttr_t::stack_size), uint32_t>);
static_assert(std::is_same_v<decltype(osThreadAttr_t::priority), osPriority_t>);
static_assert(std::is_same_v<decltype(osThreadAttr_t::tz_module), TZ_ModuleId_t>);
// Tick differences rely on unsigned 32-bit wrap-around, and a narrower type could not hold the
// portMAX_DELAY value checked below.
static_assert(sizeof(TickType_t) == 4 && std::is_unsigned_v<TickType_t>);

// Signatures of the calls the firmware makes.
static_assert(std::is_same_v<decltype(&osKernelInitialize), osStatus_t (*)()>);
// Comparing pointer types demands the exact return and parameter types, where an ordinary call
// would let implicit conversions hide a difference. decltype does not evaluate its operand, so
// nothing is called here.
static_assert(std::is_same_v<decltype(&osKernelStart), osStatus_t (*)()>);
static_assert(std::is_same_v<decltype(&osKernelLock), int32_t (*)()>);
static_assert(std::is_same_v<decltype(&osKernelUnlock), int32_t (*)()>);
static_assert(std::is_same_v<decltype(&osKernelGetTickFreq), uint32_t (*)()>);
static_assert(std::is_same_v<decltype(&osKernelGetTickCount), uint32_t (*)()>);
static_assert(std::is_same_v<decltype(&osKernelGetState), osKernelState_t (*)()>);
// The attribute record is taken through a pointer to const, which lets the firmware keep its
// records constant.
static_assert(std::is_same_v<decltype(&osThreadNew),
                             osThreadId_t (*)(osThreadFunc_t, void *, const osThreadAttr_t *)>);
static_assert(std::is_same_v<decltype(&osThreadGetId), osThreadId_t (*)()>);
static_assert(std::is_same_v<decltype(&osThreadTerminate), osStatus_t (*)(osThreadId_t)>);
// The result is unsigned although it can carry an error: error codes have the top bit set, as the
// osFlagsError values in the table show.
static_assert(std::is_same_v<decltype(&osThreadFlagsSet), uint32_t (*)(osThreadId_t, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&osThreadFlagsWait), uint32_t (*)(uint32_t, uint32_t, uint32_t)>);
static_assert(std::is_same_v<decltype(&osDelay), osStatus_t (*)(uint32_t)>);
static_assert(std::is_same_v<decltype(&osDelayUntil), osStatus_t (*)(uint32_t)>);
static_assert(
    std::is_same_v<decltype(&osMessageQueueNew),
                   osMessageQueueId_t (*)(uint32_t, uint32_t, const osMessageQueueAttr_t *)>);
// Put takes the message priority by value, while Get below takes a pointer to receive it. Both end
// in a time-out in ticks.
static_assert(std::is_same_v<decltype(&osMessageQueuePut),
                             osStatus_t (*)(osMessageQueueId_t, const void *, uint8_t, uint32_t)>);
static_assert(std::is_same_v<decltype(&osMessageQueueGet),
                             osStatus_t (*)(osMessageQueueId_t, void *, uint8_t *, uint32_t)>);
static_assert(std::is_same_v<decltype(&xTaskGetTickCount), TickType_t (*)()>);
static_assert(std::is_same_v<decltype(&xTaskGetSchedulerState), BaseType_t (*)()>);
static_assert(std::is_same_v<decltype(&xPortSysTickHandler), void (*)()>);
// In C++ char and signed char are distinct types, so a hook declared with plain char * would be a
// different function and fail this check.
static_assert(std::is_same_v<decltype(&vApplicationStackOverflowHook),
                             void (*)(TaskHandle_t, signed char *)>);

struct Value {
  const char *name;
  // 64 bits hold both signed and unsigned constants without wrapping: osFlagsErrorUnknown stays
  // 4294967295 and does not compare equal to -1, as it would in 32 bits.
  std::int64_t have, want;
};

}  // namespace

// A run-time table with EXPECT reports all wrong constants by name in one run, where a failed
// static_assert would stop the build.
TEST(KernelApi, CodesAndConstantsHaveTheirPublishedValues) {
  // Some rows depend on each other. Named priorities step by 8, with up to seven levels between,
  // so osPriorityNormal7 is 24 + 7 = 31. The highest thread priority, osPriorityRealtime7 at 55,
  // just fits configMAX_PRIORITIES of 56, which allows 0 to 55. The system call limit 0x50 is
  // priority 5 in the upper four bits, the same form the interrupt controller uses.
  const Value table[] = {
      {"osOK", osOK, 0},
      {"osError", osError, -1},
      {"osErrorTimeout", osErrorTimeout, -2},
      {"osErrorResource", osErrorResource, -3},
      {"osErrorParameter", osErrorParameter, -4},
      {"osErrorNoMemory", osErrorNoMemory, -5},
      {"osErrorISR", osErrorISR, -6},
      {"osStatusReserved", osStatusReserved, 0x7FFFFFFF},
      {"osKernelInactive", osKernelInactive, 0},
      {"osKernelReady", osKernelReady, 1},
      {"osKernelRunning", osKernelRunning, 2},
      {"osKernelLocked", osKernelLocked, 3},
      {"osKernelSuspended", osKernelSuspended, 4},
      {"osKernelError", osKernelError, -1},
      {"osKernelReserved", osKernelReserved, 0x7FFFFFFF},
      {"osThreadInactive", osThreadInactive, 0},
      {"osThreadReady", osThreadReady, 1},
      {"osThreadRunning", osThreadRunning, 2},
      {"osThreadBlocked", osThreadBlocked, 3},
      {"osThreadTerminated", osThreadTerminated, 4},
      {"osThreadError", osThreadError, -1},
      {"osPriorityNone", osPriorityNone, 0},
      {"osPriorityIdle", osPriorityIdle, 1},
      {"osPriorityLow", osPriorityLow, 8},
      {"osPriorityBelowNormal", osPriorityBelowNormal, 16},
      {"osPriorityNormal", osPriorityNormal, 24},
      {"osPriorityNormal7", osPriorityNormal7, 31},
      {"osPriorityAboveNormal", osPriorityAboveNormal, 32},
      {"osPriorityHigh", osPriorityHigh, 40},
      {"osPriorityRealtime", osPriorityRealtime, 48},
      {"osPriorityRealtime7", osPriorityRealtime7, 55},
      {"osPriorityISR", osPriorityISR, 56},
      {"osPriorityError", osPriorityError, -1},
      {"osWaitForever", osWaitForever, 0xFFFFFFFF},
      {"osFlagsWaitAny", osFlagsWaitAny, 0},
      {"osFlagsWaitAll", osFlagsWaitAll, 1},
      {"osFlagsNoClear", osFlagsNoClear, 2},
      {"osFlagsError", osFlagsError, 0x80000000},
      {"osFlagsErrorUnknown", osFlagsErrorUnknown, 0xFFFFFFFF},
      {"osFlagsErrorTimeout", osFlagsErrorTimeout, 0xFFFFFFFE},
      {"osFlagsErrorResource", osFlagsErrorResource, 0xFFFFFFFD},
      {"osFlagsErrorParameter", osFlagsErrorParameter, 0xFFFFFFFC},
      {"osFlagsErrorISR", osFlagsErrorISR, 0xFFFFFFFA},
      {"taskSCHEDULER_SUSPENDED", taskSCHEDULER_SUSPENDED, 0},
      {"taskSCHEDULER_NOT_STARTED", taskSCHEDULER_NOT_STARTED, 1},
      {"taskSCHEDULER_RUNNING", taskSCHEDULER_RUNNING, 2},
      {"pdFALSE", pdFALSE, 0},
      {"pdTRUE", pdTRUE, 1},
      {"portMAX_DELAY", portMAX_DELAY, 0xFFFFFFFF},
      // The configuration the firmware was built against.
      {"configTICK_RATE_HZ", configTICK_RATE_HZ, 1000},
      {"configMAX_PRIORITIES", configMAX_PRIORITIES, 56},
      {"configTOTAL_HEAP_SIZE", static_cast<std::int64_t>(configTOTAL_HEAP_SIZE), 25000},
      {"configMINIMAL_STACK_SIZE", configMINIMAL_STACK_SIZE, 128},
      {"configTIMER_TASK_PRIORITY", configTIMER_TASK_PRIORITY, 2},
      {"configTIMER_QUEUE_LENGTH", configTIMER_QUEUE_LENGTH, 10},
      {"configTIMER_TASK_STACK_DEPTH", configTIMER_TASK_STACK_DEPTH, 256},
      {"configMAX_SYSCALL_INTERRUPT_PRIORITY", configMAX_SYSCALL_INTERRUPT_PRIORITY, 0x50},
  };
  // The name is streamed into the message because the loop shares one source line, which alone
  // would not tell which constant differs. The check after the loop reads 0xFFFFFFFE as a signed
  // number, -2, the same value as osErrorTimeout.
  for (const Value &v : table)
    EXPECT_EQ(v.have, v.want) << v.name;
  // Flag error codes read as negative when the firmware looks at them as signed results.
  EXPECT_LT(static_cast<std::int32_t>(osFlagsErrorTimeout), 0);
}
