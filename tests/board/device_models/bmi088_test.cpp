// The BMI088 model alone on SPI1, driven through the SPI peripheral by the library as a driver
// would: the accelerometer's dummy byte and interface switch, boot and reset timing, suspend,
// output rates and ranges.
#include "sim/devices/bmi088.h"
#include "sim/world/world.h"
#include "tests/board/mcu_fixture.h"

using namespace fx;

namespace {

// SPI1 as the board has it: mode 3, APB2 / 16 = 5.25 MHz, chip selects PA4 and PB0 idle high,
// data-ready lines PC4 and PC5 as inputs with pull-ups, MISO (PB4) pulled up.
void spi_setup() {
  // The gyroscope's chip select first, so it is idle high before the clock line is live.
  __HAL_RCC_GPIOB_CLK_ENABLE();
  __HAL_RCC_GPIOC_CLK_ENABLE();
  HAL_GPIO_WritePin(GPIOB, GPIO_PIN_0, GPIO_PIN_SET);
  pins(GPIOB, GPIO_PIN_0, GPIO_MODE_OUTPUT_PP, GPIO_PULLUP);
  spi1_pins();
  pins(GPIOC, GPIO_PIN_4 | GPIO_PIN_5, GPIO_MODE_INPUT, GPIO_PULLUP);
  spi1_master();
}

enum Chip { kAcc, kGyr };
GPIO_TypeDef *cs_port(Chip c) {
  return c == kAcc ? GPIOA : GPIOB;
}
uint16_t cs_pin(Chip c) {
  return c == kAcc ? GPIO_PIN_4 : GPIO_PIN_0;
}

std::vector<uint8_t> transfer(Chip c, std::vector<uint8_t> tx) {
  std::vector<uint8_t> rx(tx.size());
  HAL_GPIO_WritePin(cs_port(c), cs_pin(c), GPIO_PIN_RESET);
  EXPECT_EQ(
      HAL_SPI_TransmitReceive(&hspi1, tx.data(), rx.data(), static_cast<uint16_t>(tx.size()), 20),
      HAL_OK);
  HAL_GPIO_WritePin(cs_port(c), cs_pin(c), GPIO_PIN_SET);
  return rx;
}
// Every byte after the address byte, dummy included.
std::vector<uint8_t> read(Chip c, uint8_t reg, int n) {
  std::vector<uint8_t> tx(static_cast<std::size_t>(n) + 1, 0x00);
  tx[0] = static_cast<uint8_t>(0x80 | reg);
  std::vector<uint8_t> rx = transfer(c, tx);
  return {rx.begin() + 1, rx.end()};
}
void write(Chip c, uint8_t reg, uint8_t v) {
  transfer(c, {reg, v});
}
// The accelerometer powered and active (it has left I2C mode first).
void accel_on() {
  (void)read(kAcc, 0x00, 2);
  write(kAcc, 0x7D, 0x04);
  HAL_Delay(1);
  write(kAcc, 0x7C, 0x00);
  HAL_Delay(1);
}

// The model on a bare board in a static world, exact (no bias or noise).
struct ImuBoard {
  explicit ImuBoard(std::function<void()> main)
      : board(std::move(main)),
        imu(board.board().emplace_part<sim::devices::Bmi088>(board.mcu(), world, 7, false)) {
    imu.power_on_reset();  // made after the board's power-on: this is the chip's
    for (sim::Pin p : {sim::PC(4), sim::PC(5)})
      board.mcu().gpio().watch(p, [this](sim::Pin q, bool level) {
        if (!level) falls[q == sim::PC(4) ? 0 : 1].push_back(sim::core().occurrence_ns());
      });
  }
  std::size_t falls_between(int line, std::uint64_t from, std::uint64_t to) const {
    std::size_t n = 0;
    for (std::uint64_t t : falls[line])
      n += t >= from && t < to;
    return n;
  }
  sim::StaticWorld world;
  std::vector<std::uint64_t> falls[2];
  McuBoard board;
  sim::devices::Bmi088 &imu;
};

// (The select lines' rise when spi_setup makes them outputs already moves the accelerometer to
// SPI; the reset case below shows it on I2C.)
TEST(Bmi088Model, TheAccelerometerAnswersAfterItsDummyByteTheGyroscopeAtOnce) {
  std::vector<uint8_t> with_dummy, without_dummy, gyro;
  ImuBoard t([&] {
    boot();
    spi_setup();
    HAL_Delay(40);                        // both chips booted
    with_dummy = read(kAcc, 0x00, 2);     // on SPI now: dummy, then the identity
    without_dummy = read(kAcc, 0x00, 1);  // a driver that forgets the dummy byte gets the dummy
    gyro = read(kGyr, 0x00, 2);           // the gyroscope answers at once, then auto-increments
  });
  t.board.run_ms(60);
  EXPECT_EQ(with_dummy[1], 0x1E);
  EXPECT_NE(without_dummy[0], 0x1E);
  EXPECT_EQ(gyro[0], 0x0F);
  EXPECT_TRUE(t.imu.accel_on_spi());
  EXPECT_EQ(t.board.mcu().diag().all().size(), 0u);
}

TEST(Bmi088Model, ResetsMakeEachChipDeafForItsBootTimeAndTheAccelerometerReturnsToI2c) {
  std::vector<std::vector<uint8_t>> acc, gyr;
  ImuBoard t([&] {
    boot();
    spi_setup();
    HAL_Delay(40);
    (void)read(kAcc, 0x00, 2);
    write(kAcc, 0x7E, 0xB6);
    write(kGyr, 0x14, 0xB6);
    acc.push_back(read(kAcc, 0x00, 2));  // within 1 ms of the reset: booting
    HAL_Delay(2);
    acc.push_back(read(kAcc, 0x00, 2));  // booted, on I2C: this select's edge switches it
    acc.push_back(read(kAcc, 0x00, 2));
    gyr.push_back(read(kGyr, 0x00, 1));  // within 30 ms
    HAL_Delay(30);
    gyr.push_back(read(kGyr, 0x00, 1));
  });
  t.board.run_ms(100);
  ASSERT_EQ(acc.size(), 3u);
  EXPECT_EQ(acc[0][1], 0xFF);
  EXPECT_EQ(acc[1][1], 0xFF);
  EXPECT_EQ(acc[2][1], 0x1E);
  ASSERT_EQ(gyr.size(), 2u);
  EXPECT_EQ(gyr[0][0], 0xFF);
  EXPECT_EQ(gyr[1][0], 0x0F);
}

TEST(Bmi088Model, PowerControlAloneLeavesTheAccelerometerInSuspendWithNoData) {
  std::uint64_t t_ctrl = 0, t_conf = 0;
  ImuBoard t([&] {
    boot();
    spi_setup();
    HAL_Delay(40);
    (void)read(kAcc, 0x00, 2);
    write(kAcc, 0x53, 0x08);  // INT1 push-pull active low
    write(kAcc, 0x58, 0x04);  // data ready on INT1
    write(kAcc, 0x40, 0xAA);  // 400 Hz
    write(kAcc, 0x7D, 0x04);  // on, but ACC_PWR_CONF still 0x03: suspend
    t_ctrl = sim::core().now_ns();
    HAL_Delay(50);
    write(kAcc, 0x7C, 0x00);  // active
    t_conf = sim::core().now_ns();
  });
  t.board.run_ms(200);
  EXPECT_EQ(t.falls_between(0, t_ctrl, t_conf), 0u);
  EXPECT_NEAR(static_cast<double>(t.falls_between(0, t_conf, t_conf + 100 * kMs)), 40.0, 1.0);
}

struct RateCase {
  Chip chip;
  uint8_t reg, value;
  double hz;
};
class Bmi088Rate : public ::testing::TestWithParam<RateCase> {};

TEST_P(Bmi088Rate, DataReadyPulsesComeAtTheConfiguredOutputRate) {
  const RateCase c = GetParam();
  std::uint64_t from = 0;
  ImuBoard t([&] {
    boot();
    spi_setup();
    HAL_Delay(40);
    if (c.chip == kAcc) {
      accel_on();
      write(kAcc, 0x53, 0x08);
      write(kAcc, 0x58, 0x04);
    } else {
      write(kGyr, 0x16, 0x00);
      write(kGyr, 0x18, 0x01);
      write(kGyr, 0x15, 0x80);
    }
    write(c.chip, c.reg, c.value);
    from = sim::core().now_ns();
  });
  t.board.run_ms(300);
  const int line = c.chip == kAcc ? 0 : 1;
  EXPECT_NEAR(static_cast<double>(t.falls_between(line, from, from + 200 * kMs)), c.hz * 0.2, 1.0);
  EXPECT_DOUBLE_EQ(c.chip == kAcc ? t.imu.accel_rate_hz() : t.imu.gyro_rate_hz(), c.hz);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Bmi088Rate,
    ::testing::Values(RateCase{kAcc, 0x40, 0xA8, 100}, RateCase{kAcc, 0x40, 0xAA, 400},
                      RateCase{kAcc, 0x40, 0xAB, 800}, RateCase{kGyr, 0x10, 0x02, 1000},
                      RateCase{kGyr, 0x10, 0x03, 400}, RateCase{kGyr, 0x10, 0x04, 200}));

TEST(Bmi088Model, RangeSettingsScaleTheDataAndTheTemperatureHasItsElevenBitFormat) {
  std::vector<uint8_t> acc3, acc24, gyr2000, gyr125, temp;
  ImuBoard t([&] {
    boot();
    spi_setup();
    HAL_Delay(40);
    accel_on();
    write(kGyr, 0x10, 0x03);
    write(kAcc, 0x41, 0x00);  // +-3 g
    HAL_Delay(12);
    acc3 = read(kAcc, 0x12, 7);
    temp = read(kAcc, 0x22, 3);
    write(kAcc, 0x41, 0x03);  // +-24 g
    HAL_Delay(12);
    acc24 = read(kAcc, 0x12, 7);
    gyr2000 = read(kGyr, 0x02, 6);  // reset range +-2000 deg/s
    write(kGyr, 0x0F, 0x04);        // +-125 deg/s
    HAL_Delay(12);
    gyr125 = read(kGyr, 0x02, 6);
  });
  t.world.truth().imu_temperature = sim::Temperature::from_celsius(23.375);  // no world steps here
  t.world.truth().body_rate.rad_s = sim::Vec3(0, 0, 100.0 * M_PI / 180.0);   // 100 deg/s
  t.board.run_ms(200);
  auto le = [](const std::vector<uint8_t> &b, std::size_t i) {
    return static_cast<int16_t>(b[i] | (b[i + 1] << 8));
  };
  EXPECT_EQ(le(acc3, 5), 10923);  // +1 g on z: 32768 / 3
  EXPECT_EQ(le(acc24, 5), 1365);  // 32768 / 24
  EXPECT_EQ(le(acc3, 1), 0);
  EXPECT_EQ((std::vector<uint8_t>{temp[1], temp[2]}), (std::vector<uint8_t>{0x00, 0x60}));
  EXPECT_EQ(le(gyr2000, 4), 1638);  // 100 * 16.384
  EXPECT_EQ(le(gyr125, 4), 26214);  // 100 * 262.144
  EXPECT_EQ(t.board.mcu().diag().all().size(), 0u);
}

}  // namespace
