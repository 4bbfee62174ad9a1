// The radio receiver on USART3's receive pin, present unless its record says otherwise.
#include "sim/run/machine.h"

namespace sim::run {

ReceiverModel *add_receiver(Machine &m, const ReceiverConfig &config) {
  if (!config.present) return nullptr;
  return &m.board().emplace_part<ReceiverModel>(m.mcu(), config, m.config().seed);
}

}  // namespace sim::run
