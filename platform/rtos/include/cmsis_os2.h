// CMSIS-RTOS2 API of the host kernel: the standard names, types and numeric values. Threads run on
// the simulated core; see sim_rtos.h for the kernel's configuration and observation interface.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  // Packed as decimal digits, two for major, three for minor and four for revision, so 2.1.3 is
  // stored as 20010003.
  uint32_t api;     // API version (major.minor.rev: mmnnnrrrr decimal)
  uint32_t kernel;  // kernel version
} osVersion_t;

typedef enum {
  osKernelInactive = 0,
  osKernelReady = 1,
  osKernelRunning = 2,
  osKernelLocked = 3,
  osKernelSuspended = 4,
  osKernelError = -1,
  // This value needs 31 bits, which keeps the enum at least 32 bits wide even where the compiler
  // would pick a smaller type.
  osKernelReserved = 0x7FFFFFFF
} osKernelState_t;

typedef enum {
  osThreadInactive = 0,
  osThreadReady = 1,
  osThreadRunning = 2,
  osThreadBlocked = 3,
  osThreadTerminated = 4,
  osThreadError = -1,
  osThreadReserved = 0x7FFFFFFF
} osThreadState_t;

// The named bands from low to realtime sit eight apart, leaving seven steps above each base. The
// highest, 48 + 7 = 55, is the last level below configMAX_PRIORITIES (56).
typedef enum {
  osPriorityNone = 0,
  osPriorityIdle = 1,
  osPriorityLow = 8,
  osPriorityLow1 = 8 + 1,
  osPriorityLow2 = 8 + 2,
  osPriorityLow3 = 8 + 3,
  osPriorityLow4 = 8 + 4,
  osPriorityLow5 = 8 + 5,
  osPriorityLow6 = 8 + 6,
  osPriorityLow7 = 8 + 7,
  osPriorityBelowNormal = 16,
  osPriorityBelowNormal1 = 16 + 1,
  osPriorityBelowNormal2 = 16 + 2,
  osPriorityBelowNormal3 = 16 + 3,
  osPriorityBelowNormal4 = 16 + 4,
  osPriorityBelowNormal5 = 16 + 5,
  osPriorityBelowNormal6 = 16 + 6,
  osPriorityBelowNormal7 = 16 + 7,
  osPriorityNormal = 24,
  osPriorityNormal1 = 24 + 1,
  osPriorityNormal2 = 24 + 2,
  osPriorityNormal3 = 24 + 3,
  osPriorityNormal4 = 24 + 4,
  osPriorityNormal5 = 24 + 5,
  osPriorityNormal6 = 24 + 6,
  osPriorityNormal7 = 24 + 7,
  osPriorityAboveNormal = 32,
  osPriorityAboveNormal1 = 32 + 1,
  osPriorityAboveNormal2 = 32 + 2,
  osPriorityAboveNormal3 = 32 + 3,
  osPriorityAboveNormal4 = 32 + 4,
  osPriorityAboveNormal5 = 32 + 5,
  osPriorityAboveNormal6 = 32 + 6,
  osPriorityAboveNormal7 = 32 + 7,
  osPriorityHigh = 40,
  osPriorityHigh1 = 40 + 1,
  osPriorityHigh2 = 40 + 2,
  osPriorityHigh3 = 40 + 3,
  osPriorityHigh4 = 40 + 4,
  osPriorityHigh5 = 40 + 5,
  osPriorityHigh6 = 40 + 6,
  osPriorityHigh7 = 40 + 7,
  osPriorityRealtime = 48,
  osPriorityRealtime1 = 48 + 1,
  osPriorityRealtime2 = 48 + 2,
  osPriorityRealtime3 = 48 + 3,
  osPriorityRealtime4 = 48 + 4,
  osPriorityRealtime5 = 48 + 5,
  osPriorityRealtime6 = 48 + 6,
  osPriorityRealtime7 = 48 + 7,
  osPriorityISR = 56,
  osPriorityError = -1,
  osPriorityReserved = 0x7FFFFFFF
} osPriority_t;

typedef void (*osThreadFunc_t)(void *argument);
typedef void (*osTimerFunc_t)(void *argument);

typedef enum { osTimerOnce = 0, osTimerPeriodic = 1 } osTimerType_t;

// The same bit pattern as portMAX_DELAY, so the longest finite timeout is 0xFFFFFFFE ticks.
#define osWaitForever 0xFFFFFFFFU

// Waiting for any flag is the absence of osFlagsWaitAll, so it cannot be tested with a mask.
#define osFlagsWaitAny 0x00000000U
#define osFlagsWaitAll 0x00000001U
#define osFlagsNoClear 0x00000002U

// Bit 31 marks an error, which leaves bits 0 to 30 for flags. The specific codes are the
// osStatus_t values read as unsigned: osErrorTimeout, -2, becomes 0xFFFFFFFE.
#define osFlagsError 0x80000000U
#define osFlagsErrorUnknown 0xFFFFFFFFU
#define osFlagsErrorTimeout 0xFFFFFFFEU
#define osFlagsErrorResource 0xFFFFFFFDU
#define osFlagsErrorParameter 0xFFFFFFFCU
#define osFlagsErrorISR 0xFFFFFFFAU

#define osThreadDetached 0x00000000U
#define osThreadJoinable 0x00000001U

#define osMutexRecursive 0x00000001U
#define osMutexPrioInherit 0x00000002U
#define osMutexRobust 0x00000008U

typedef enum {
  osOK = 0,
  osError = -1,
  osErrorTimeout = -2,
  osErrorResource = -3,
  osErrorParameter = -4,
  osErrorNoMemory = -5,
  osErrorISR = -6,
  osStatusReserved = 0x7FFFFFFF
} osStatus_t;

// Every handle type is the same void pointer, so the compiler accepts a queue id where a thread id
// is expected.
typedef void *osThreadId_t;
typedef void *osTimerId_t;
typedef void *osEventFlagsId_t;
typedef void *osMutexId_t;
typedef void *osSemaphoreId_t;
typedef void *osMemoryPoolId_t;
typedef void *osMessageQueueId_t;

typedef uint32_t TZ_ModuleId_t;

typedef struct {
  const char *name;
  uint32_t attr_bits;
  void *cb_mem;
  uint32_t cb_size;
  void *stack_mem;
  // In bytes, unlike the stack depths in FreeRTOS.h, which count 4-byte words: 128 words there are
  // 512 here.
  uint32_t stack_size;
  osPriority_t priority;
  TZ_ModuleId_t tz_module;
  uint32_t reserved;
} osThreadAttr_t;

typedef struct {
  const char *name;
  uint32_t attr_bits;
  void *cb_mem;
  uint32_t cb_size;
  void *mq_mem;
  uint32_t mq_size;
} osMessageQueueAttr_t;

// ---- kernel
osStatus_t osKernelInitialize(void);
osStatus_t osKernelGetInfo(osVersion_t *version, char *id_buf, uint32_t id_size);
osKernelState_t osKernelGetState(void);
osStatus_t osKernelStart(void);
int32_t osKernelLock(void);
int32_t osKernelUnlock(void);
// Takes the value an earlier osKernelLock returned, so that sections nest. An outer lock returns 0
// and an inner one 1; restoring 1 keeps the kernel locked, and restoring 0 unlocks it.
int32_t osKernelRestoreLock(int32_t lock);
// The count wraps at 2^32, after about 49.7 days at 1000 Hz, so elapsed time must be taken as an
// unsigned difference.
uint32_t osKernelGetTickCount(void);
uint32_t osKernelGetTickFreq(void);
uint32_t osKernelGetSysTimerCount(void);
uint32_t osKernelGetSysTimerFreq(void);

// ---- threads
osThreadId_t osThreadNew(osThreadFunc_t func, void *argument, const osThreadAttr_t *attr);
const char *osThreadGetName(osThreadId_t thread_id);
osThreadId_t osThreadGetId(void);
osThreadState_t osThreadGetState(osThreadId_t thread_id);
osPriority_t osThreadGetPriority(osThreadId_t thread_id);
uint32_t osThreadGetStackSize(osThreadId_t thread_id);
osStatus_t osThreadYield(void);
osStatus_t osThreadTerminate(osThreadId_t thread_id);
void osThreadExit(void);
uint32_t osThreadGetCount(void);

// ---- thread flags
uint32_t osThreadFlagsSet(osThreadId_t thread_id, uint32_t flags);
// Clearing, reading and waiting take no thread id because they act on the calling thread; only
// setting names a target.
uint32_t osThreadFlagsClear(uint32_t flags);
uint32_t osThreadFlagsGet(void);
// Flags and error codes share the return value. Test bit 31 first, since a plain non-zero test
// would take a timeout for flags.
uint32_t osThreadFlagsWait(uint32_t flags, uint32_t options, uint32_t timeout);

// ---- delays
osStatus_t osDelay(uint32_t ticks);
// Takes an absolute tick count, where osDelay takes a duration. Adding the period to the previous
// target, as in 100, 110, 120, keeps a loop's run time from accumulating as drift.
osStatus_t osDelayUntil(uint32_t ticks);

// ---- message queues
osMessageQueueId_t osMessageQueueNew(uint32_t msg_count, uint32_t msg_size,
                                     const osMessageQueueAttr_t *attr);
const char *osMessageQueueGetName(osMessageQueueId_t mq_id);
osStatus_t osMessageQueuePut(osMessageQueueId_t mq_id, const void *msg_ptr, uint8_t msg_prio,
                             uint32_t timeout);
// The buffer's size is not passed, so msg_ptr must have room for the msg_size given when the queue
// was made.
osStatus_t osMessageQueueGet(osMessageQueueId_t mq_id, void *msg_ptr, uint8_t *msg_prio,
                             uint32_t timeout);
uint32_t osMessageQueueGetCapacity(osMessageQueueId_t mq_id);
uint32_t osMessageQueueGetMsgSize(osMessageQueueId_t mq_id);
uint32_t osMessageQueueGetCount(osMessageQueueId_t mq_id);
// Capacity less the messages held: 10 slots with 3 used give 7. Another thread or an interrupt can
// change it before the caller acts, so a put must still check its status.
uint32_t osMessageQueueGetSpace(osMessageQueueId_t mq_id);
osStatus_t osMessageQueueReset(osMessageQueueId_t mq_id);
osStatus_t osMessageQueueDelete(osMessageQueueId_t mq_id);

#ifdef __cplusplus
}
#endif

// ORVANE_KERNEL_LINK_SEAM: host tests that stand in for the kernel at link time keep plain calls.
#if defined(__cplusplus) && !defined(ORVANE_TARGET) && !defined(ORVANE_KERNEL_LINK_SEAM)
#include "sim_rtos_tick.h"
#endif
