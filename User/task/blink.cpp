// Indicator thread: the green channel of the RGB LED breathes as a sign of life.
#include <cmath>

#include "bsp/pwm.h"
#include "task/user_task.h"

void Task_blink(void *argument) {
  (void)argument;
  const uint32_t period = TaskLoop_Period(TASK_FREQ_BLINK);
  osDelay(TASK_INIT_DELAY_BLINK);
  uint32_t next = osKernelGetTickCount();

  // Only green shows; this thread is the one writer of all three channels.
  BSP_PWM_Stop(BSP_PWM_LED_R);
  BSP_PWM_Stop(BSP_PWM_LED_B);
  BSP_PWM_SetComp(BSP_PWM_LED_G, 0.0f);
  BSP_PWM_Start(BSP_PWM_LED_G);
  next += period;

  while (1) {
    // The curve follows the schedule, not the clock, so a late period shows no jitter. One
    // breath is 2 pi / 0.003 ticks, about 2.1 s at the 1 kHz tick. As the tick count grows, its
    // float loses resolution and the curve is sampled more coarsely, but a sine keeps the duty
    // within 0 to 1 for every tick value.
    const float duty = (std::sin(0.003f * static_cast<float>(next)) + 1.0f) * 0.5f;
    BSP_PWM_SetComp(BSP_PWM_LED_G, duty);
    TaskLoop_DelayUntil(&next, period);
  }
}
