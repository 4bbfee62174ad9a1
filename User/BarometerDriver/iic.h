// Software I2C master on PF0 (SDA) and PF1 (SCL): the bus primitives the barometer driver builds
// its register transactions from. Every phase is a microsecond busy-wait, so the calling thread
// keeps the processor for the whole transaction.
//
// SCL stays as board bring-up set it (open drain with pull-up; writing high releases it) and is
// never read back: a device cannot stretch the clock. SDA is switched between a push-pull output
// while the master drives it and a plain input while it listens.
//
// Not reentrant and unlocked: the height thread is the only user.
#pragma once

#include <stdint.h>

// PF0 as input, no pull.
void SDA_IN(void);
// PF0 as push-pull output; the pin takes the output latch's level at once.
void SDA_OUT(void);

// SDA falls while SCL is high; leaves SCL low and SDA's latch low.
void IIC_Start(void);
// SDA rises while SCL is high; leaves both lines high.
void IIC_Stop(void);
// Eight bits, most significant first; leaves SCL low and SDA at the last bit.
void IIC_Send_Byte(uint8_t txd);
// 0 when the device pulled SDA low within 101 back-to-back samples (SCL is low again on return);
// 1 otherwise, after a stop.
uint8_t IIC_Wait_Ack(void);
// Eight bits, most significant first, answered with an acknowledge when ack is non-zero, else
// with a not-acknowledge.
uint8_t IIC_Read_Byte(unsigned char ack);
// One acknowledge (SDA low) or not-acknowledge (SDA high) bit.
void IIC_Ack(void);
void IIC_NAck(void);
