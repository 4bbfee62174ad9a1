// The board's register blocks against the reference manual, at compile time: each block's length
// and the offsets of the registers the firmware and the library touch, and the base addresses the
// instance pointers use. The blocks are defined once for both builds (stm32f407xx.h, core_cm4.h),
// so a field added, dropped or moved there fails this build rather than a register access on the
// board. The host's layout is checked against the models' tables in device_registers.cpp.
#include <stddef.h>

#include "stm32f4xx.h"

#ifndef ORVANE_TARGET
#error "the board's register layout is checked in the cross-build only"
#endif

#define ORV_AT(Type, field, offset) \
  static_assert(offsetof(Type, field) == (offset), #Type "::" #field " is not at " #offset)
#define ORV_SIZE(Type, size) static_assert(sizeof(Type) == (size), #Type " is not " #size " long")

static_assert(sizeof(ORV_REG) == 4, "a register is one 32-bit word on the board");

ORV_SIZE(GPIO_TypeDef, 0x28);
ORV_AT(GPIO_TypeDef, MODER, 0x00);
ORV_AT(GPIO_TypeDef, IDR, 0x10);
ORV_AT(GPIO_TypeDef, ODR, 0x14);
ORV_AT(GPIO_TypeDef, BSRR, 0x18);
ORV_AT(GPIO_TypeDef, AFR[1], 0x24);

ORV_SIZE(RCC_TypeDef, 0x88);
ORV_AT(RCC_TypeDef, CFGR, 0x08);
ORV_AT(RCC_TypeDef, APB1RSTR, 0x20);
ORV_AT(RCC_TypeDef, AHB1ENR, 0x30);
ORV_AT(RCC_TypeDef, APB1ENR, 0x40);
ORV_AT(RCC_TypeDef, APB2ENR, 0x44);
ORV_AT(RCC_TypeDef, AHB1LPENR, 0x50);
ORV_AT(RCC_TypeDef, BDCR, 0x70);
ORV_AT(RCC_TypeDef, CSR, 0x74);
ORV_AT(RCC_TypeDef, PLLI2SCFGR, 0x84);

ORV_SIZE(PWR_TypeDef, 0x08);
ORV_AT(PWR_TypeDef, CSR, 0x04);

ORV_SIZE(FLASH_TypeDef, 0x18);
ORV_AT(FLASH_TypeDef, SR, 0x0C);
ORV_AT(FLASH_TypeDef, OPTCR, 0x14);

ORV_SIZE(EXTI_TypeDef, 0x18);
ORV_AT(EXTI_TypeDef, PR, 0x14);

ORV_SIZE(SYSCFG_TypeDef, 0x24);
ORV_AT(SYSCFG_TypeDef, EXTICR[0], 0x08);
ORV_AT(SYSCFG_TypeDef, CMPCR, 0x20);

ORV_SIZE(DMA_TypeDef, 0x10);
ORV_AT(DMA_TypeDef, HIFCR, 0x0C);
ORV_SIZE(DMA_Stream_TypeDef, 0x18);
ORV_AT(DMA_Stream_TypeDef, M0AR, 0x0C);
ORV_AT(DMA_Stream_TypeDef, FCR, 0x14);
static_assert(DMA2_Stream7_BASE - DMA2_BASE == 0x10 + 0x18 * 7, "DMA stream 7 is misplaced");

ORV_SIZE(SPI_TypeDef, 0x24);
ORV_AT(SPI_TypeDef, SR, 0x08);
ORV_AT(SPI_TypeDef, DR, 0x0C);
ORV_AT(SPI_TypeDef, I2SPR, 0x20);

ORV_SIZE(I2C_TypeDef, 0x28);
ORV_AT(I2C_TypeDef, DR, 0x10);
ORV_AT(I2C_TypeDef, SR1, 0x14);
ORV_AT(I2C_TypeDef, CCR, 0x1C);
ORV_AT(I2C_TypeDef, FLTR, 0x24);

ORV_SIZE(USART_TypeDef, 0x1C);
ORV_AT(USART_TypeDef, DR, 0x04);
ORV_AT(USART_TypeDef, BRR, 0x08);
ORV_AT(USART_TypeDef, CR3, 0x14);

ORV_SIZE(TIM_TypeDef, 0x54);
ORV_AT(TIM_TypeDef, SR, 0x10);
ORV_AT(TIM_TypeDef, CCMR1, 0x18);
ORV_AT(TIM_TypeDef, CCER, 0x20);
ORV_AT(TIM_TypeDef, CNT, 0x24);
ORV_AT(TIM_TypeDef, ARR, 0x2C);
ORV_AT(TIM_TypeDef, CCR1, 0x34);
ORV_AT(TIM_TypeDef, CCR4, 0x40);
ORV_AT(TIM_TypeDef, BDTR, 0x44);
ORV_AT(TIM_TypeDef, OR, 0x50);

ORV_SIZE(SCB_Type, 0x8C);
ORV_AT(SCB_Type, ICSR, 0x04);
ORV_AT(SCB_Type, VTOR, 0x08);
ORV_AT(SCB_Type, AIRCR, 0x0C);
ORV_AT(SCB_Type, SHP, 0x18);
ORV_AT(SCB_Type, SHCSR, 0x24);
ORV_AT(SCB_Type, CFSR, 0x28);
ORV_AT(SCB_Type, ISAR, 0x60);
ORV_AT(SCB_Type, CPACR, 0x88);

ORV_SIZE(SysTick_Type, 0x10);
ORV_AT(SysTick_Type, LOAD, 0x04);
ORV_AT(SysTick_Type, VAL, 0x08);
ORV_AT(SysTick_Type, CALIB, 0x0C);

// The base addresses of the blocks the board uses (reference manual memory map; the core's
// system control space).
static_assert(GPIOA_BASE == 0x40020000UL && GPIOI_BASE == 0x40022000UL, "GPIO bases");
static_assert(RCC_BASE == 0x40023800UL && FLASH_R_BASE == 0x40023C00UL, "RCC/flash bases");
static_assert(DMA1_BASE == 0x40026000UL && DMA2_BASE == 0x40026400UL, "DMA bases");
static_assert(PWR_BASE == 0x40007000UL && SYSCFG_BASE == 0x40013800UL, "PWR/SYSCFG bases");
static_assert(EXTI_BASE == 0x40013C00UL, "EXTI base");
static_assert(TIM1_BASE == 0x40010000UL && TIM10_BASE == 0x40014400UL, "APB2 timer bases");
static_assert(TIM4_BASE == 0x40000800UL && TIM5_BASE == 0x40000C00UL, "APB1 timer bases");
static_assert(SPI1_BASE == 0x40013000UL && I2C3_BASE == 0x40005C00UL, "SPI1/I2C3 bases");
static_assert(USART3_BASE == 0x40004800UL && USART6_BASE == 0x40011400UL, "USART bases");
static_assert(SysTick_BASE == 0xE000E010UL && SCB_BASE == 0xE000ED00UL, "core bases");
