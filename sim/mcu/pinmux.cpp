// The alternate-function table of the STM32F407 for the peripherals modelled here.
#include "sim/mcu/pinmux.h"

#include "sim/mcu/gpio.h"

namespace sim {

namespace {
using P = PeripheralId;
using S = AfSignal;
// Timer rows first, in this order: edge tracking of recorded and watched pins follows it.
constexpr AfRoute kRoutes[] = {
    {PA(8), 1, P::kTim1, S::kCh1},   {PE(9), 1, P::kTim1, S::kCh1},
    {PA(9), 1, P::kTim1, S::kCh2},   {PE(11), 1, P::kTim1, S::kCh2},
    {PA(10), 1, P::kTim1, S::kCh3},  {PE(13), 1, P::kTim1, S::kCh3},
    {PA(11), 1, P::kTim1, S::kCh4},  {PE(14), 1, P::kTim1, S::kCh4},
    {PB(6), 2, P::kTim4, S::kCh1},   {PD(12), 2, P::kTim4, S::kCh1},
    {PB(7), 2, P::kTim4, S::kCh2},   {PD(13), 2, P::kTim4, S::kCh2},
    {PB(8), 2, P::kTim4, S::kCh3},   {PD(14), 2, P::kTim4, S::kCh3},
    {PB(9), 2, P::kTim4, S::kCh4},   {PD(15), 2, P::kTim4, S::kCh4},
    {PA(0), 2, P::kTim5, S::kCh1},   {PH(10), 2, P::kTim5, S::kCh1},
    {PA(1), 2, P::kTim5, S::kCh2},   {PH(11), 2, P::kTim5, S::kCh2},
    {PA(2), 2, P::kTim5, S::kCh3},   {PH(12), 2, P::kTim5, S::kCh3},
    {PA(3), 2, P::kTim5, S::kCh4},   {PI(0), 2, P::kTim5, S::kCh4},
    {PB(8), 3, P::kTim10, S::kCh1},  {PF(6), 3, P::kTim10, S::kCh1},
    {PA(8), 4, P::kI2c3, S::kScl},   {PH(7), 4, P::kI2c3, S::kScl},
    {PC(9), 4, P::kI2c3, S::kSda},   {PH(8), 4, P::kI2c3, S::kSda},
    {PA(5), 5, P::kSpi1, S::kSck},   {PB(3), 5, P::kSpi1, S::kSck},
    {PB(4), 5, P::kSpi1, S::kMiso},  {PA(6), 5, P::kSpi1, S::kMiso},
    {PA(7), 5, P::kSpi1, S::kMosi},  {PB(5), 5, P::kSpi1, S::kMosi},
    {PB(10), 7, P::kUsart3, S::kTx}, {PC(10), 7, P::kUsart3, S::kTx},
    {PD(8), 7, P::kUsart3, S::kTx},  {PB(11), 7, P::kUsart3, S::kRx},
    {PC(11), 7, P::kUsart3, S::kRx}, {PD(9), 7, P::kUsart3, S::kRx},
    {PC(6), 8, P::kUsart6, S::kTx},  {PG(14), 8, P::kUsart6, S::kTx},
    {PC(7), 8, P::kUsart6, S::kRx},  {PG(9), 8, P::kUsart6, S::kRx},
};
}  // namespace

std::span<const AfRoute> af_routes() {
  return kRoutes;
}

namespace {
constexpr int kSignalCount = static_cast<int>(AfSignal::kRx) + 1;
constexpr std::size_t kRouteCount = sizeof(kRoutes) / sizeof(kRoutes[0]);
static_assert(kRouteCount <= 64, "the row sets below are 64-bit masks");
static_assert(kRouteCount <= 127, "the route index below holds rows in 8 bits");

// For every pin and alternate function the row that routes it (-1: none), so that the GPIO's
// look at what drives a pin in alternate-function mode (at every edge of a timer output) is one
// load. Filled from the last row up: where two rows named the same pin and function, the first
// would win, as in a search of the table.
struct RouteIndex {
  std::int8_t row[kPortCount * 16][16];
};
constexpr RouteIndex make_route_index() {
  RouteIndex x{};
  for (auto &pin : x.row)
    for (auto &r : pin)
      r = -1;
  for (std::size_t i = kRouteCount; i-- > 0;)
    x.row[kRoutes[i].pin.id()][kRoutes[i].af] = static_cast<std::int8_t>(i);
  return x;
}
constexpr RouteIndex kRouteIndex = make_route_index();
}  // namespace

const AfRoute *af_route(Pin p, unsigned af) {
  if (p.id() >= kPortCount * 16u || af >= 16u) return nullptr;
  const int row = kRouteIndex.row[p.id()][af];
  return row >= 0 ? &kRoutes[row] : nullptr;
}

namespace {

// For every peripheral and signal, the rows that carry it (bit i: kRoutes[i]), so that the
// peripherals' per-transfer routing checks look at their own few rows only.
struct RowSets {
  std::uint64_t rows[kPeripheralIdCount][kSignalCount] = {};
};
constexpr RowSets make_row_sets() {
  RowSets s;
  for (std::size_t i = 0; i < kRouteCount; ++i)
    s.rows[static_cast<int>(kRoutes[i].peripheral)][static_cast<int>(kRoutes[i].signal)] |=
        std::uint64_t{1} << i;
  return s;
}
constexpr RowSets kRowSets = make_row_sets();
}  // namespace

std::uint64_t af_route_rows(PeripheralId peripheral, AfSignal signal) {
  return kRowSets.rows[static_cast<int>(peripheral)][static_cast<int>(signal)];
}

bool af_routed(const Gpio &gpio, PeripheralId peripheral, AfSignal signal) {
  for (std::uint64_t rows = kRowSets.rows[static_cast<int>(peripheral)][static_cast<int>(signal)];
       rows != 0; rows &= rows - 1) {
    const AfRoute &r = kRoutes[__builtin_ctzll(rows)];
    if (gpio.in_af(r.pin, r.af)) return true;
  }
  return false;
}

}  // namespace sim
