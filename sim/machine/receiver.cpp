// The radio receiver on USART3's receive pin.
#include "sim/machine/machine.h"

namespace sim::machine {

void add_receiver(Machine &m) {
  const ReceiverConfig &c = m.config().receiver;
  if (!c.present) return;
  m.board().emplace_part<ReceiverModel>(m.mcu(), c, m.config().seed);
}

}  // namespace sim::machine
