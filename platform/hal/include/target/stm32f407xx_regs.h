// The STM32F407's peripheral register blocks and instance pointers in the board's form: plain
// volatile registers at the data sheet's addresses (reference manual memory map). Included by
// stm32f407xx.h when ORVANE_TARGET is defined, in place of the host's proxy registers; the field
// names and their order are the same in both forms.
#pragma once

#include <stdint.h>

// Lays register structs over the chip's peripheral addresses, so that an expression such as
// GPIOA->ODR compiles to one volatile access. Member order and the reserved words fix each offset,
// which means a member that is added, dropped or resized moves everything after it. Base addresses
// are built up from bus to peripheral to DMA stream, and the instance macros cast them to the
// matching struct. __IO has to be defined before these declarations are reached.
typedef struct {
  __IO uint32_t MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, LCKR;
  __IO uint32_t AFR[2];
} GPIO_TypeDef;

// The reserved words keep later registers at their hardware offsets: twelve words come before
// AHB1ENR, which puts it at 0x30.
typedef struct {
  __IO uint32_t CR, PLLCFGR, CFGR, CIR, AHB1RSTR, AHB2RSTR, AHB3RSTR, RESERVED0, APB1RSTR, APB2RSTR;
  __IO uint32_t RESERVED1[2];
  __IO uint32_t AHB1ENR, AHB2ENR, AHB3ENR, RESERVED2, APB1ENR, APB2ENR;
  __IO uint32_t RESERVED3[2];
  __IO uint32_t AHB1LPENR, AHB2LPENR, AHB3LPENR, RESERVED4, APB1LPENR, APB2LPENR;
  __IO uint32_t RESERVED5[2];
  __IO uint32_t BDCR, CSR;
  __IO uint32_t RESERVED6[2];
  __IO uint32_t SSCGR, PLLI2SCFGR;
} RCC_TypeDef;

typedef struct {
  __IO uint32_t CR, CSR;
} PWR_TypeDef;

typedef struct {
  __IO uint32_t ACR, KEYR, OPTKEYR, SR, CR, OPTCR;
} FLASH_TypeDef;

// A pending bit in PR is cleared by writing one to it, so write just the wanted bit; a
// read-modify-write would clear the other pending lines too.
typedef struct {
  __IO uint32_t IMR, EMR, RTSR, FTSR, SWIER, PR;
} EXTI_TypeDef;

typedef struct {
  __IO uint32_t MEMRMP, PMC;
  __IO uint32_t EXTICR[4];
  __IO uint32_t RESERVED[2];
  __IO uint32_t CMPCR;
} SYSCFG_TypeDef;

// Six words make 0x18 bytes, which is the spacing of the stream base addresses below.
typedef struct {
  __IO uint32_t CR, NDTR, PAR, M0AR, M1AR, FCR;
} DMA_Stream_TypeDef;

// Status and clear flags are shared by the controller's streams: the L registers serve streams 0
// to 3 and the H registers 4 to 7. The block is 0x10 bytes long, so stream 0 starts right after
// it.
typedef struct {
  __IO uint32_t LISR, HISR, LIFCR, HIFCR;
} DMA_TypeDef;

// DR is one address for two buffers: a write queues a frame to send and a read takes the received
// one.
typedef struct {
  __IO uint32_t CR1, CR2, SR, DR, CRCPR, RXCRCR, TXCRCR, I2SCFGR, I2SPR;
} SPI_TypeDef;

typedef struct {
  __IO uint32_t CR1, CR2, OAR1, OAR2, DR, SR1, SR2, CCR, TRISE, FLTR;
} I2C_TypeDef;

// SR comes first and DR second, and reading them in that order is what clears the receive error
// flags.
typedef struct {
  __IO uint32_t SR, DR, BRR, CR1, CR2, CR3, GTPR;
} USART_TypeDef;

// One layout serves every timer here, but smaller ones lack some registers: RCR and BDTR are for
// TIM1, and TIM10 has a single compare channel.
typedef struct {
  __IO uint32_t CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR;
  __IO uint32_t CCR1, CCR2, CCR3, CCR4;
  __IO uint32_t BDTR, DCR, DMAR, OR;
} TIM_TypeDef;

#define PERIPH_BASE 0x40000000UL
#define APB1PERIPH_BASE PERIPH_BASE
// Each bus has its own window, so TIM1 at 0x40010000 and TIM4 at 0x40000800 are on different buses
// and get their clocks from different RCC enable registers.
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
// Base of the flash controller's registers, not of the flash memory that holds the program.
#define FLASH_R_BASE (AHB1PERIPH_BASE + 0x3C00UL)
#define DMA1_BASE (AHB1PERIPH_BASE + 0x6000UL)
#define DMA2_BASE (AHB1PERIPH_BASE + 0x6400UL)
// Stream n's registers start 0x10 + 0x18 * n into its controller.
#define DMA1_Stream0_BASE (DMA1_BASE + 0x010UL)
// Worked out for n = 1: 0x10 + 0x18 = 0x28. The last one, n = 7, gives 0x10 + 0xA8 = 0xB8.
#define DMA1_Stream1_BASE (DMA1_BASE + 0x028UL)
#define DMA1_Stream2_BASE (DMA1_BASE + 0x040UL)
#define DMA1_Stream3_BASE (DMA1_BASE + 0x058UL)
#define DMA1_Stream4_BASE (DMA1_BASE + 0x070UL)
#define DMA1_Stream5_BASE (DMA1_BASE + 0x088UL)
#define DMA1_Stream6_BASE (DMA1_BASE + 0x0A0UL)
#define DMA1_Stream7_BASE (DMA1_BASE + 0x0B8UL)
#define DMA2_Stream0_BASE (DMA2_BASE + 0x010UL)
#define DMA2_Stream1_BASE (DMA2_BASE + 0x028UL)
#define DMA2_Stream2_BASE (DMA2_BASE + 0x040UL)
#define DMA2_Stream3_BASE (DMA2_BASE + 0x058UL)
#define DMA2_Stream4_BASE (DMA2_BASE + 0x070UL)
#define DMA2_Stream5_BASE (DMA2_BASE + 0x088UL)
#define DMA2_Stream6_BASE (DMA2_BASE + 0x0A0UL)
#define DMA2_Stream7_BASE (DMA2_BASE + 0x0B8UL)

// The bases are plain integers; the cast gives them a type, and volatility comes from the struct
// members.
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
// A stream pointer reaches that stream's own setup; its status flags are read through DMA1 or
// DMA2.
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
