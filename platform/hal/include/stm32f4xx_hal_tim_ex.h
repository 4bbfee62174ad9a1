// Extended timer operations live with the timer declarations.
#pragma once
#include "stm32f4xx_hal_tim.h"
