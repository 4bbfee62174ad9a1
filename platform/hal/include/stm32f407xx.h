// Device definitions of the STM32F407: interrupt numbers, peripheral register blocks and instance
// pointers, by the vendor's names and values.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Values are the exception number less 16, so SysTick, exception 15, is -1 and the device lines
// count up from 0. TIM5 at 50 thus takes vector 66, byte offset 0x108 in the table. The hardware
// fixes these numbers, so none may be renumbered or closed up.
typedef enum {
  NonMaskableInt_IRQn = -14,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMP_STAMP_IRQn = 2,
  RTC_WKUP_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Stream0_IRQn = 11,
  DMA1_Stream1_IRQn = 12,
  DMA1_Stream2_IRQn = 13,
  DMA1_Stream3_IRQn = 14,
  DMA1_Stream4_IRQn = 15,
  DMA1_Stream5_IRQn = 16,
  DMA1_Stream6_IRQn = 17,
  ADC_IRQn = 18,
  CAN1_TX_IRQn = 19,
  CAN1_RX0_IRQn = 20,
  CAN1_RX1_IRQn = 21,
  CAN1_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM9_IRQn = 24,
  // One vector for two timers: the handler has to check the status registers of both TIM1 and
  // TIM10.
  TIM1_UP_TIM10_IRQn = 25,
  TIM1_TRG_COM_TIM11_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  OTG_FS_WKUP_IRQn = 42,
  TIM8_BRK_TIM12_IRQn = 43,
  TIM8_UP_TIM13_IRQn = 44,
  TIM8_TRG_COM_TIM14_IRQn = 45,
  TIM8_CC_IRQn = 46,
  // Not next to streams 0 to 6 (11 to 17), so a stream's interrupt number cannot be computed from
  // stream 0's. DMA2 breaks in the same way after stream 4.
  DMA1_Stream7_IRQn = 47,
  FSMC_IRQn = 48,
  SDIO_IRQn = 49,
  TIM5_IRQn = 50,
  SPI3_IRQn = 51,
  UART4_IRQn = 52,
  UART5_IRQn = 53,
  TIM6_DAC_IRQn = 54,
  TIM7_IRQn = 55,
  DMA2_Stream0_IRQn = 56,
  DMA2_Stream1_IRQn = 57,
  DMA2_Stream2_IRQn = 58,
  DMA2_Stream3_IRQn = 59,
  DMA2_Stream4_IRQn = 60,
  ETH_IRQn = 61,
  ETH_WKUP_IRQn = 62,
  CAN2_TX_IRQn = 63,
  CAN2_RX0_IRQn = 64,
  CAN2_RX1_IRQn = 65,
  CAN2_SCE_IRQn = 66,
  OTG_FS_IRQn = 67,
  DMA2_Stream5_IRQn = 68,
  DMA2_Stream6_IRQn = 69,
  DMA2_Stream7_IRQn = 70,
  USART6_IRQn = 71,
  I2C3_EV_IRQn = 72,
  I2C3_ER_IRQn = 73,
  OTG_HS_EP1_OUT_IRQn = 74,
  OTG_HS_EP1_IN_IRQn = 75,
  OTG_HS_WKUP_IRQn = 76,
  OTG_HS_IRQn = 77,
  DCMI_IRQn = 78,
  HASH_RNG_IRQn = 80,
  FPU_IRQn = 81,
} IRQn_Type;

// Defined ahead of the include below, because core_cm4.h falls back to its own default otherwise.
// Four bits give priorities 0 to 15. In NVIC_EncodePriority, group 5 leaves two preempt and two
// sub bits, so preempt 1 with sub 3 encodes as (1 << 2) | 3 = 7.
#define __NVIC_PRIO_BITS 4U
#define __FPU_PRESENT 1U

#ifdef __cplusplus
}
#endif

// The Cortex-M4 core definitions need IRQn_Type and __NVIC_PRIO_BITS first, as on the board.
#include "core_cm4.h"

// ---- Peripheral register blocks, one definition for both builds (core_cm4.h defines ORV_REG and
// the access qualifiers for each). Every register, reserved words included, is an ORV_REG, so on
// the host a block is laid out as an array of sim::Reg proxies in the board's order and the
// peripheral model behind it sees every access; on the board each is a volatile word at the
// reference manual's offset (the cross-build checks the layout, target/register_layout.cpp).

typedef struct {
  // Declaration order is the register layout: each name takes the next four bytes, which puts BSRR
  // at 0x18. BSRR sets pins through its low half and resets them through its high half, so a
  // single write changes pins without a read-modify-write of ODR.
  __IO ORV_REG MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, LCKR;
  // Four bits per pin, pins 0 to 7 in AFR[0] and 8 to 15 in AFR[1]: pin 10 is AFR[1] bits 8 to 11.
  __IO ORV_REG AFR[2];
} GPIO_TypeDef;

// The reserved words keep the later registers at their offsets. RESERVED0 and RESERVED1, for
// example, bring AHB1ENR to 0x30; dropping either would shift every register after it.
typedef struct {
  __IO ORV_REG CR, PLLCFGR, CFGR, CIR, AHB1RSTR, AHB2RSTR, AHB3RSTR, RESERVED0, APB1RSTR, APB2RSTR;
  __IO ORV_REG RESERVED1[2];
  __IO ORV_REG AHB1ENR, AHB2ENR, AHB3ENR, RESERVED2, APB1ENR, APB2ENR;
  __IO ORV_REG RESERVED3[2];
  __IO ORV_REG AHB1LPENR, AHB2LPENR, AHB3LPENR, RESERVED4, APB1LPENR, APB2LPENR;
  __IO ORV_REG RESERVED5[2];
  __IO ORV_REG BDCR, CSR;
  __IO ORV_REG RESERVED6[2];
  __IO ORV_REG SSCGR, PLLI2SCFGR;
} RCC_TypeDef;

typedef struct {
  __IO ORV_REG CR, CSR;
} PWR_TypeDef;

typedef struct {
  __IO ORV_REG ACR, KEYR, OPTKEYR, SR, CR, OPTCR;
} FLASH_TypeDef;

typedef struct {
  // Pending bits in PR are cleared by writing 1, so a read-modify-write such as SET_BIT would also
  // clear every other line pending at that moment. Write the one bit alone.
  __IO ORV_REG IMR, EMR, RTSR, FTSR, SWIER, PR;
} EXTI_TypeDef;

typedef struct {
  __IO ORV_REG MEMRMP, PMC;
  __IO ORV_REG EXTICR[4];
  __IO ORV_REG RESERVED[2];
  __IO ORV_REG CMPCR;
} SYSCFG_TypeDef;

// Six words, 0x18 bytes on the board, which is the spacing of the stream addresses below. The
// stream must be disabled, with EN read back as 0, before its addresses and count are
// reprogrammed.
typedef struct {
  __IO ORV_REG CR, NDTR, PAR, M0AR, M1AR, FCR;
} DMA_Stream_TypeDef;

// Streams 0 to 3 report in LISR and streams 4 to 7 in HISR. The flags are cleared by writing ones
// to LIFCR or HIFCR, not by writing the status registers.
typedef struct {
  __IO ORV_REG LISR, HISR, LIFCR, HIFCR;
} DMA_TypeDef;

// DR is one address for two buffers: a write feeds the transmitter and a read takes the received
// word and clears RXNE, so even a read made for debugging changes the state.
typedef struct {
  __IO ORV_REG CR1, CR2, SR, DR, CRCPR, RXCRCR, TXCRCR, I2SCFGR, I2SPR;
} SPI_TypeDef;

// Reading SR1 and then SR2 clears ADDR, so the order and number of status reads are part of the
// transfer sequence.
typedef struct {
  __IO ORV_REG CR1, CR2, OAR1, OAR2, DR, SR1, SR2, CCR, TRISE, FLTR;
} I2C_TypeDef;

// Reading SR and then DR clears the receive error flags and IDLE; save SR first if the errors
// matter.
typedef struct {
  __IO ORV_REG SR, DR, BRR, CR1, CR2, CR3, GTPR;
} USART_TypeDef;

// One layout serves all the timers, though not every timer has every register: RCR and BDTR belong
// to TIM1 here, and TIM10 has only channel 1. The counter of TIM5 is 32 bits wide, those of the
// other three 16, so wrap-around arithmetic has to use the right width.
typedef struct {
  __IO ORV_REG CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR;
  __IO ORV_REG CCR1, CCR2, CCR3, CCR4;
  __IO ORV_REG BDTR, DCR, DMAR, OR;
} TIM_TypeDef;

// ---- Memory map (reference manual): where the instance pointers point on the board.
#define PERIPH_BASE 0x40000000UL
#define APB1PERIPH_BASE PERIPH_BASE
#define APB2PERIPH_BASE (PERIPH_BASE + 0x00010000UL)
#define AHB1PERIPH_BASE (PERIPH_BASE + 0x00020000UL)

#define TIM4_BASE (APB1PERIPH_BASE + 0x0800UL)
#define TIM5_BASE (APB1PERIPH_BASE + 0x0C00UL)
#define USART3_BASE (APB1PERIPH_BASE + 0x4800UL)
#define I2C3_BASE (APB1PERIPH_BASE + 0x5C00UL)
#define PWR_BASE (APB1PERIPH_BASE + 0x7000UL)
#define TIM1_BASE (APB2PERIPH_BASE + 0x0000UL)
#define USART6_BASE (APB2PERIPH_BASE + 0x1400UL)
#define SPI1_BASE (APB2PERIPH_BASE + 0x3000UL)
#define SYSCFG_BASE (APB2PERIPH_BASE + 0x3800UL)
#define EXTI_BASE (APB2PERIPH_BASE + 0x3C00UL)
#define TIM10_BASE (APB2PERIPH_BASE + 0x4400UL)
#define GPIOA_BASE (AHB1PERIPH_BASE + 0x0000UL)
#define GPIOB_BASE (AHB1PERIPH_BASE + 0x0400UL)
#define GPIOC_BASE (AHB1PERIPH_BASE + 0x0800UL)
#define GPIOD_BASE (AHB1PERIPH_BASE + 0x0C00UL)
#define GPIOE_BASE (AHB1PERIPH_BASE + 0x1000UL)
#define GPIOF_BASE (AHB1PERIPH_BASE + 0x1400UL)
#define GPIOG_BASE (AHB1PERIPH_BASE + 0x1800UL)
#define GPIOH_BASE (AHB1PERIPH_BASE + 0x1C00UL)
#define GPIOI_BASE (AHB1PERIPH_BASE + 0x2000UL)
#define RCC_BASE (AHB1PERIPH_BASE + 0x3800UL)
// The flash interface's registers, not the program memory itself.
#define FLASH_R_BASE (AHB1PERIPH_BASE + 0x3C00UL)
#define DMA1_BASE (AHB1PERIPH_BASE + 0x6000UL)
#define DMA2_BASE (AHB1PERIPH_BASE + 0x6400UL)
// Stream n's registers start 0x10 + 0x18 * n into its controller.
#define DMA1_Stream0_BASE (DMA1_BASE + 0x010UL)
#define DMA1_Stream1_BASE (DMA1_BASE + 0x028UL)
#define DMA1_Stream2_BASE (DMA1_BASE + 0x040UL)
#define DMA1_Stream3_BASE (DMA1_BASE + 0x058UL)
#define DMA1_Stream4_BASE (DMA1_BASE + 0x070UL)
#define DMA1_Stream5_BASE (DMA1_BASE + 0x088UL)
#define DMA1_Stream6_BASE (DMA1_BASE + 0x0A0UL)
// 0x10 + 0x18 * 7 = 0xB8.
#define DMA1_Stream7_BASE (DMA1_BASE + 0x0B8UL)
#define DMA2_Stream0_BASE (DMA2_BASE + 0x010UL)
#define DMA2_Stream1_BASE (DMA2_BASE + 0x028UL)
#define DMA2_Stream2_BASE (DMA2_BASE + 0x040UL)
#define DMA2_Stream3_BASE (DMA2_BASE + 0x058UL)
#define DMA2_Stream4_BASE (DMA2_BASE + 0x070UL)
#define DMA2_Stream5_BASE (DMA2_BASE + 0x088UL)
#define DMA2_Stream6_BASE (DMA2_BASE + 0x0A0UL)
#define DMA2_Stream7_BASE (DMA2_BASE + 0x0B8UL)

#ifdef ORVANE_TARGET
// An integer cast to a pointer is not a constant expression, so code shared with the host cannot
// use these in constexpr contexts even though the host form would allow it.
#define GPIOA ((GPIO_TypeDef *)GPIOA_BASE)
#define GPIOB ((GPIO_TypeDef *)GPIOB_BASE)
#define GPIOC ((GPIO_TypeDef *)GPIOC_BASE)
#define GPIOD ((GPIO_TypeDef *)GPIOD_BASE)
#define GPIOE ((GPIO_TypeDef *)GPIOE_BASE)
#define GPIOF ((GPIO_TypeDef *)GPIOF_BASE)
#define GPIOG ((GPIO_TypeDef *)GPIOG_BASE)
#define GPIOH ((GPIO_TypeDef *)GPIOH_BASE)
#define GPIOI ((GPIO_TypeDef *)GPIOI_BASE)
#define RCC ((RCC_TypeDef *)RCC_BASE)
#define PWR ((PWR_TypeDef *)PWR_BASE)
#define FLASH ((FLASH_TypeDef *)FLASH_R_BASE)
#define EXTI ((EXTI_TypeDef *)EXTI_BASE)
#define SYSCFG ((SYSCFG_TypeDef *)SYSCFG_BASE)
#define DMA1 ((DMA_TypeDef *)DMA1_BASE)
#define DMA2 ((DMA_TypeDef *)DMA2_BASE)
#define DMA1_Stream0 ((DMA_Stream_TypeDef *)DMA1_Stream0_BASE)
#define DMA1_Stream1 ((DMA_Stream_TypeDef *)DMA1_Stream1_BASE)
#define DMA1_Stream2 ((DMA_Stream_TypeDef *)DMA1_Stream2_BASE)
#define DMA1_Stream3 ((DMA_Stream_TypeDef *)DMA1_Stream3_BASE)
#define DMA1_Stream4 ((DMA_Stream_TypeDef *)DMA1_Stream4_BASE)
#define DMA1_Stream5 ((DMA_Stream_TypeDef *)DMA1_Stream5_BASE)
#define DMA1_Stream6 ((DMA_Stream_TypeDef *)DMA1_Stream6_BASE)
#define DMA1_Stream7 ((DMA_Stream_TypeDef *)DMA1_Stream7_BASE)
#define DMA2_Stream0 ((DMA_Stream_TypeDef *)DMA2_Stream0_BASE)
#define DMA2_Stream1 ((DMA_Stream_TypeDef *)DMA2_Stream1_BASE)
#define DMA2_Stream2 ((DMA_Stream_TypeDef *)DMA2_Stream2_BASE)
#define DMA2_Stream3 ((DMA_Stream_TypeDef *)DMA2_Stream3_BASE)
#define DMA2_Stream4 ((DMA_Stream_TypeDef *)DMA2_Stream4_BASE)
#define DMA2_Stream5 ((DMA_Stream_TypeDef *)DMA2_Stream5_BASE)
#define DMA2_Stream6 ((DMA_Stream_TypeDef *)DMA2_Stream6_BASE)
#define DMA2_Stream7 ((DMA_Stream_TypeDef *)DMA2_Stream7_BASE)
#define SPI1 ((SPI_TypeDef *)SPI1_BASE)
#define I2C3 ((I2C_TypeDef *)I2C3_BASE)
#define USART3 ((USART_TypeDef *)USART3_BASE)
#define USART6 ((USART_TypeDef *)USART6_BASE)
#define TIM1 ((TIM_TypeDef *)TIM1_BASE)
#define TIM4 ((TIM_TypeDef *)TIM4_BASE)
#define TIM5 ((TIM_TypeDef *)TIM5_BASE)
#define TIM10 ((TIM_TypeDef *)TIM10_BASE)
#else
// ---- The register blocks of this process's one board. The peripheral models bind them when the
// board powers on and unbind them when it goes away.
namespace sim::regs {
// The index order has to match the GPIOA to GPIOI macros below. Stepping from port to port by
// pointer works only here: on the board the struct is 0x28 bytes but the ports lie 0x400 apart, so
// GPIOA + 1 is not GPIOB.
extern GPIO_TypeDef gpio[9];  // A..I
extern RCC_TypeDef rcc;
extern PWR_TypeDef pwr;
extern FLASH_TypeDef flash;
extern EXTI_TypeDef exti;
extern SYSCFG_TypeDef syscfg;
// Index 0 is DMA1 and 1 is DMA2, while the stream index equals the stream number.
extern DMA_TypeDef dma[2];
// Separate objects from the controllers, so a controller cannot be found from a stream's address
// as it can on the board.
extern DMA_Stream_TypeDef dma_stream[2][8];
extern SPI_TypeDef spi1;
extern I2C_TypeDef i2c3;
extern USART_TypeDef usart3, usart6;
extern TIM_TypeDef tim1, tim4, tim5, tim10;
}  // namespace sim::regs

#define GPIOA (&::sim::regs::gpio[0])
#define GPIOB (&::sim::regs::gpio[1])
#define GPIOC (&::sim::regs::gpio[2])
#define GPIOD (&::sim::regs::gpio[3])
#define GPIOE (&::sim::regs::gpio[4])
#define GPIOF (&::sim::regs::gpio[5])
#define GPIOG (&::sim::regs::gpio[6])
#define GPIOH (&::sim::regs::gpio[7])
#define GPIOI (&::sim::regs::gpio[8])
#define RCC (&::sim::regs::rcc)
#define PWR (&::sim::regs::pwr)
#define FLASH (&::sim::regs::flash)
#define EXTI (&::sim::regs::exti)
#define SYSCFG (&::sim::regs::syscfg)
#define DMA1 (&::sim::regs::dma[0])
#define DMA2 (&::sim::regs::dma[1])
#define DMA1_Stream0 (&::sim::regs::dma_stream[0][0])
#define DMA1_Stream1 (&::sim::regs::dma_stream[0][1])
#define DMA1_Stream2 (&::sim::regs::dma_stream[0][2])
#define DMA1_Stream3 (&::sim::regs::dma_stream[0][3])
#define DMA1_Stream4 (&::sim::regs::dma_stream[0][4])
#define DMA1_Stream5 (&::sim::regs::dma_stream[0][5])
#define DMA1_Stream6 (&::sim::regs::dma_stream[0][6])
#define DMA1_Stream7 (&::sim::regs::dma_stream[0][7])
#define DMA2_Stream0 (&::sim::regs::dma_stream[1][0])
#define DMA2_Stream1 (&::sim::regs::dma_stream[1][1])
#define DMA2_Stream2 (&::sim::regs::dma_stream[1][2])
#define DMA2_Stream3 (&::sim::regs::dma_stream[1][3])
#define DMA2_Stream4 (&::sim::regs::dma_stream[1][4])
#define DMA2_Stream5 (&::sim::regs::dma_stream[1][5])
#define DMA2_Stream6 (&::sim::regs::dma_stream[1][6])
#define DMA2_Stream7 (&::sim::regs::dma_stream[1][7])
#define SPI1 (&::sim::regs::spi1)
#define I2C3 (&::sim::regs::i2c3)
#define USART3 (&::sim::regs::usart3)
#define USART6 (&::sim::regs::usart6)
#define TIM1 (&::sim::regs::tim1)
#define TIM4 (&::sim::regs::tim4)
#define TIM5 (&::sim::regs::tim5)
#define TIM10 (&::sim::regs::tim10)
#endif  // ORVANE_TARGET

// ---- Register bits (the subset the library and the board code use).

// RCC
#define RCC_CR_HSION 0x00000001U
#define RCC_CR_HSIRDY 0x00000002U
#define RCC_CR_HSEON 0x00010000U
#define RCC_CR_HSERDY 0x00020000U
#define RCC_CR_HSEBYP 0x00040000U
#define RCC_CR_CSSON 0x00080000U
#define RCC_CR_PLLON 0x01000000U
#define RCC_CR_PLLRDY 0x02000000U
#define RCC_PLLCFGR_PLLM 0x0000003FU
// The field holds the multiplier itself: 336 is 336 << 6 = 0x5400. PLLP is encoded instead, 0 to 3
// meaning divide by 2, 4, 6 or 8, so a 336 MHz VCO with field 0 gives 168 MHz.
#define RCC_PLLCFGR_PLLN 0x00007FC0U
#define RCC_PLLCFGR_PLLP 0x00030000U
#define RCC_PLLCFGR_PLLSRC 0x00400000U
#define RCC_PLLCFGR_PLLSRC_HSE 0x00400000U
// Zero, so OR-ing it in selects nothing; the PLLSRC mask has to be cleared to choose HSI.
#define RCC_PLLCFGR_PLLSRC_HSI 0x00000000U
#define RCC_PLLCFGR_PLLQ 0x0F000000U
#define RCC_PLLCFGR_PLLM_Pos 0U
#define RCC_PLLCFGR_PLLN_Pos 6U
#define RCC_PLLCFGR_PLLP_Pos 16U
#define RCC_PLLCFGR_PLLQ_Pos 24U
#define RCC_CFGR_SW 0x00000003U
#define RCC_CFGR_SW_HSI 0x00000000U
#define RCC_CFGR_SW_HSE 0x00000001U
#define RCC_CFGR_SW_PLL 0x00000002U
// SW requests a clock and SWS reports the one in use, with the same code two bits higher: SW_PLL
// is 2, SWS_PLL is 8. Wait for SWS to match before relying on the new clock.
#define RCC_CFGR_SWS 0x0000000CU
#define RCC_CFGR_SWS_HSI 0x00000000U
#define RCC_CFGR_SWS_HSE 0x00000004U
#define RCC_CFGR_SWS_PLL 0x00000008U
#define RCC_CFGR_HPRE 0x000000F0U
// Codes 4 to 7 divide by 2, 4, 8 and 16, so divide by 4 is 5 << 10 = 0x1400. When a bus is divided
// its timers normally run at twice the bus clock: APB1 at 42 MHz clocks TIM4 and TIM5 at 84 MHz.
#define RCC_CFGR_PPRE1 0x00001C00U
#define RCC_CFGR_PPRE2 0x0000E000U

#define RCC_AHB1ENR_GPIOAEN 0x00000001U
#define RCC_AHB1ENR_GPIOBEN 0x00000002U
#define RCC_AHB1ENR_GPIOCEN 0x00000004U
#define RCC_AHB1ENR_GPIODEN 0x00000008U
#define RCC_AHB1ENR_GPIOEEN 0x00000010U
#define RCC_AHB1ENR_GPIOFEN 0x00000020U
#define RCC_AHB1ENR_GPIOGEN 0x00000040U
#define RCC_AHB1ENR_GPIOHEN 0x00000080U
#define RCC_AHB1ENR_GPIOIEN 0x00000100U
#define RCC_AHB1ENR_CRCEN 0x00001000U
#define RCC_AHB1ENR_DMA1EN 0x00200000U
#define RCC_AHB1ENR_DMA2EN 0x00400000U
#define RCC_APB1ENR_TIM2EN 0x00000001U
#define RCC_APB1ENR_TIM3EN 0x00000002U
#define RCC_APB1ENR_TIM4EN 0x00000004U
#define RCC_APB1ENR_TIM5EN 0x00000008U
#define RCC_APB1ENR_SPI2EN 0x00004000U
#define RCC_APB1ENR_SPI3EN 0x00008000U
#define RCC_APB1ENR_USART2EN 0x00020000U
#define RCC_APB1ENR_USART3EN 0x00040000U
#define RCC_APB1ENR_I2C1EN 0x00200000U
#define RCC_APB1ENR_I2C2EN 0x00400000U
#define RCC_APB1ENR_I2C3EN 0x00800000U
#define RCC_APB1ENR_PWREN 0x10000000U
// The same values recur across the enable registers (TIM1EN here and TIM2EN in APB1ENR are both
// 1), so a mask used on the wrong register compiles and enables a different peripheral.
#define RCC_APB2ENR_TIM1EN 0x00000001U
#define RCC_APB2ENR_TIM8EN 0x00000002U
#define RCC_APB2ENR_USART1EN 0x00000010U
#define RCC_APB2ENR_USART6EN 0x00000020U
#define RCC_APB2ENR_SPI1EN 0x00001000U
#define RCC_APB2ENR_SYSCFGEN 0x00004000U
#define RCC_APB2ENR_TIM9EN 0x00010000U
#define RCC_APB2ENR_TIM10EN 0x00020000U
#define RCC_APB2ENR_TIM11EN 0x00040000U

// PWR
#define PWR_CR_DBP 0x00000100U
#define PWR_CR_VOS 0x00004000U
#define PWR_CSR_VOSRDY 0x00004000U

// FLASH
#define FLASH_ACR_LATENCY 0x00000007U
#define FLASH_ACR_PRFTEN 0x00000100U
#define FLASH_ACR_ICEN 0x00000200U
#define FLASH_ACR_DCEN 0x00000400U
// The cache resets take effect only while the matching cache is disabled, so clear ICEN or DCEN
// first.
#define FLASH_ACR_ICRST 0x00000800U
#define FLASH_ACR_DCRST 0x00001000U

// DMA stream
#define DMA_SxCR_EN 0x00000001U
#define DMA_SxCR_DMEIE 0x00000002U
#define DMA_SxCR_TEIE 0x00000004U
#define DMA_SxCR_HTIE 0x00000008U
#define DMA_SxCR_TCIE 0x00000010U
#define DMA_SxCR_PFCTRL 0x00000020U
#define DMA_SxCR_DIR 0x000000C0U
#define DMA_SxCR_CIRC 0x00000100U
#define DMA_SxCR_PINC 0x00000200U
#define DMA_SxCR_MINC 0x00000400U
// PSIZE and MSIZE use 0, 1 and 2 for byte, halfword and word; a halfword is 0x0800 here and 0x2000
// in MSIZE.
#define DMA_SxCR_PSIZE 0x00001800U
#define DMA_SxCR_MSIZE 0x00006000U
#define DMA_SxCR_PL 0x00030000U
#define DMA_SxCR_DBM 0x00040000U
// Channel c is c << 25, so channel 4 is 0x08000000.
#define DMA_SxCR_CHSEL 0x0E000000U
#define DMA_SxFCR_DMDIS 0x00000004U

// SPI
#define SPI_CR1_CPHA 0x0001U
#define SPI_CR1_CPOL 0x0002U
#define SPI_CR1_MSTR 0x0004U
// The clock is divided by 2 to the power BR + 1: field value 2, or 0x0010, divides by 8 and turns
// 84 MHz into 10.5 MHz.
#define SPI_CR1_BR 0x0038U
#define SPI_CR1_SPE 0x0040U
#define SPI_CR1_LSBFIRST 0x0080U
// With SSM set this bit stands in for the NSS pin. A master needs it at 1, or the peripheral sees
// a mode fault and drops out of master mode.
#define SPI_CR1_SSI 0x0100U
#define SPI_CR1_SSM 0x0200U
#define SPI_CR1_RXONLY 0x0400U
#define SPI_CR1_DFF 0x0800U
#define SPI_CR1_CRCNEXT 0x1000U
#define SPI_CR1_CRCEN 0x2000U
#define SPI_CR1_BIDIOE 0x4000U
#define SPI_CR1_BIDIMODE 0x8000U
#define SPI_CR2_RXDMAEN 0x0001U
#define SPI_CR2_TXDMAEN 0x0002U
#define SPI_CR2_SSOE 0x0004U
#define SPI_CR2_FRF 0x0010U
#define SPI_CR2_ERRIE 0x0020U
#define SPI_CR2_RXNEIE 0x0040U
#define SPI_CR2_TXEIE 0x0080U
#define SPI_SR_RXNE 0x0001U
#define SPI_SR_TXE 0x0002U
#define SPI_SR_UDR 0x0008U
#define SPI_SR_CRCERR 0x0010U
#define SPI_SR_MODF 0x0020U
#define SPI_SR_OVR 0x0040U
// TXE only says that the buffer is free; the last word may still be shifting out. Wait for BSY to
// clear before releasing chip select.
#define SPI_SR_BSY 0x0080U
#define SPI_SR_FRE 0x0100U

// I2C
#define I2C_CR1_PE 0x0001U
#define I2C_CR1_ENGC 0x0040U
#define I2C_CR1_NOSTRETCH 0x0080U
#define I2C_CR1_START 0x0100U
#define I2C_CR1_STOP 0x0200U
#define I2C_CR1_ACK 0x0400U
#define I2C_CR1_POS 0x0800U
#define I2C_CR1_SWRST 0x8000U
#define I2C_CR2_FREQ 0x003FU
#define I2C_CR2_ITERREN 0x0100U
#define I2C_CR2_ITEVTEN 0x0200U
#define I2C_CR2_ITBUFEN 0x0400U
#define I2C_CR2_DMAEN 0x0800U
#define I2C_CR2_LAST 0x1000U
// In standard mode the bus clock is PCLK1 / (2 * CCR): 42 MHz with 210 gives 100 kHz. With FS set
// and DUTY clear the factor is 3, so 35 gives 400 kHz.
#define I2C_CCR_CCR 0x0FFFU
#define I2C_CCR_DUTY 0x4000U
#define I2C_CCR_FS 0x8000U
#define I2C_SR1_SB 0x0001U
#define I2C_SR1_ADDR 0x0002U
#define I2C_SR1_BTF 0x0004U
#define I2C_SR1_RXNE 0x0040U
#define I2C_SR1_TXE 0x0080U
#define I2C_SR1_BERR 0x0100U
#define I2C_SR1_ARLO 0x0200U
#define I2C_SR1_AF 0x0400U
#define I2C_SR1_OVR 0x0800U
#define I2C_SR2_MSL 0x0001U
#define I2C_SR2_BUSY 0x0002U
#define I2C_SR2_TRA 0x0004U

// USART
#define USART_SR_PE 0x0001U
#define USART_SR_FE 0x0002U
#define USART_SR_NE 0x0004U
#define USART_SR_ORE 0x0008U
#define USART_SR_IDLE 0x0010U
#define USART_SR_RXNE 0x0020U
// Set once the last frame has left the shift register, whereas TXE comes as soon as DR is free.
// Disabling the transmitter on TXE could cut a frame short.
#define USART_SR_TC 0x0040U
#define USART_SR_TXE 0x0080U
#define USART_SR_LBD 0x0100U
#define USART_SR_CTS 0x0200U
#define USART_CR1_SBK 0x0001U
#define USART_CR1_RWU 0x0002U
#define USART_CR1_RE 0x0004U
#define USART_CR1_TE 0x0008U
#define USART_CR1_IDLEIE 0x0010U
#define USART_CR1_RXNEIE 0x0020U
#define USART_CR1_TCIE 0x0040U
#define USART_CR1_TXEIE 0x0080U
#define USART_CR1_PEIE 0x0100U
#define USART_CR1_PS 0x0200U
#define USART_CR1_PCE 0x0400U
#define USART_CR1_WAKE 0x0800U
// The parity bit counts as part of the word, so eight data bits plus parity need M set along with
// PCE.
#define USART_CR1_M 0x1000U
#define USART_CR1_UE 0x2000U
#define USART_CR1_OVER8 0x8000U
#define USART_CR2_STOP 0x3000U
#define USART_CR2_LINEN 0x4000U
#define USART_CR2_CLKEN 0x0800U
#define USART_CR3_EIE 0x0001U
#define USART_CR3_IREN 0x0002U
#define USART_CR3_HDSEL 0x0008U
#define USART_CR3_SCEN 0x0020U
#define USART_CR3_DMAR 0x0040U
#define USART_CR3_DMAT 0x0080U
#define USART_CR3_RTSE 0x0100U
#define USART_CR3_CTSE 0x0200U
#define USART_CR3_CTSIE 0x0400U
#define USART_CR3_ONEBIT 0x0800U

// TIM
#define TIM_CR1_CEN 0x0001U
#define TIM_CR1_UDIS 0x0002U
// With URS set, a software update through UG reloads the registers without raising UIF, so setup
// does not leave a false update interrupt pending.
#define TIM_CR1_URS 0x0004U
#define TIM_CR1_OPM 0x0008U
#define TIM_CR1_DIR 0x0010U
#define TIM_CR1_CMS 0x0060U
#define TIM_CR1_ARPE 0x0080U
#define TIM_CR1_CKD 0x0300U
#define TIM_CR2_MMS 0x0070U
#define TIM_CR2_OIS1 0x0100U
#define TIM_CR2_OIS1N 0x0200U
#define TIM_SMCR_SMS 0x0007U
#define TIM_SMCR_TS 0x0070U
#define TIM_SMCR_MSM 0x0080U
#define TIM_SMCR_ETF 0x0F00U
#define TIM_SMCR_ETPS 0x3000U
#define TIM_SMCR_ECE 0x4000U
#define TIM_SMCR_ETP 0x8000U
#define TIM_DIER_UIE 0x0001U
#define TIM_DIER_CC1IE 0x0002U
#define TIM_DIER_CC2IE 0x0004U
#define TIM_DIER_CC3IE 0x0008U
#define TIM_DIER_CC4IE 0x0010U
// Flags are cleared by writing 0 and ignore a written 1. Writing ~TIM_SR_UIF clears just this one,
// while CLEAR_BIT could lose a flag that rises between its read and its write. The bits line up
// with those of DIER, so SR & DIER leaves the enabled sources.
#define TIM_SR_UIF 0x0001U
#define TIM_SR_CC1IF 0x0002U
#define TIM_SR_CC2IF 0x0004U
#define TIM_SR_CC3IF 0x0008U
#define TIM_SR_CC4IF 0x0010U
#define TIM_EGR_UG 0x0001U
#define TIM_CCMR1_CC1S 0x0003U
#define TIM_CCMR1_OC1FE 0x0004U
#define TIM_CCMR1_OC1PE 0x0008U
// PWM mode 1 is code 6, so 0x0060 for channel 1 and 0x6000 for channel 2, whose fields repeat
// eight bits higher. CCMR2 does the same for channels 3 and 4.
#define TIM_CCMR1_OC1M 0x0070U
#define TIM_CCMR1_CC2S 0x0300U
#define TIM_CCMR1_OC2FE 0x0400U
#define TIM_CCMR1_OC2PE 0x0800U
#define TIM_CCMR1_OC2M 0x7000U
#define TIM_CCMR2_CC3S 0x0003U
#define TIM_CCMR2_OC3FE 0x0004U
#define TIM_CCMR2_OC3PE 0x0008U
#define TIM_CCMR2_OC3M 0x0070U
#define TIM_CCMR2_CC4S 0x0300U
#define TIM_CCMR2_OC4FE 0x0400U
#define TIM_CCMR2_OC4PE 0x0800U
#define TIM_CCMR2_OC4M 0x7000U
#define TIM_CCER_CC1E 0x0001U
#define TIM_CCER_CC1P 0x0002U
#define TIM_CCER_CC1NE 0x0004U
#define TIM_CCER_CC1NP 0x0008U
#define TIM_CCER_CC2E 0x0010U
#define TIM_CCER_CC3E 0x0100U
#define TIM_CCER_CC4E 0x1000U
// Up to 0x7F the dead time is this many ticks of the dead-time clock: 84 ticks at 168 MHz is 500
// ns. Larger values switch to coarser steps.
#define TIM_BDTR_DTG 0x00FFU
#define TIM_BDTR_LOCK 0x0300U
#define TIM_BDTR_OSSI 0x0400U
#define TIM_BDTR_OSSR 0x0800U
#define TIM_BDTR_BKE 0x1000U
#define TIM_BDTR_BKP 0x2000U
#define TIM_BDTR_AOE 0x4000U
// TIM1's outputs stay off without this bit even when their CCER enables are set; TIM4 and TIM5
// have no such gate.
#define TIM_BDTR_MOE 0x8000U

// EXTI, SYSCFG
#define SYSCFG_EXTICR1_EXTI0 0x000FU

// ---- Generic register helpers, as the vendor's device header has them.
#define SET_BIT(REG, BIT) ((REG) |= (BIT))
// Like SET_BIT, a read followed by a write and not atomic: an interrupt that changes the same
// register in between has its change overwritten.
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((REG) & (BIT))
#define CLEAR_REG(REG) ((REG) = (0x0))
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
// The cast turns the host's register proxy into a plain number, so the expressions around it work
// on uint32_t in both builds.
#define READ_REG(REG) ((uint32_t)(REG))
// REG is evaluated twice, so it must have no side effects of its own. The new field goes out in a
// single write, with no moment at which it reads as zero: 0x1401 with mask RCC_CFGR_SW and value
// RCC_CFGR_SW_PLL becomes 0x1400, then 0x1402. SETMASK is not limited to CLEARMASK, so stray bits
// in it reach the register.
#define MODIFY_REG(REG, CLEARMASK, SETMASK) \
  WRITE_REG((REG), (((READ_REG(REG)) & (~(CLEARMASK))) | (SETMASK)))
