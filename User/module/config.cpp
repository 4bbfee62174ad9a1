// The robot's tuning. Each value is written as the literal that gives the stored float.
#include "config.h"

Config_RobotParam_t
    robot_config =
        {
            .quad_params =
                {
                    .ctrl_freq =
                        {
                            .pos_alt = 100,
                            .pos_vel = 100,
                            .att_agl = 250,
                            .att_omg = 1000,
                        },
                    .baseThrottle = 0.3f,
                    .pid =
                        {
                            // Angle blocks: the output limit is 0.1745 on purpose, a hair under 10
                            // deg. Roll and yaw angle have k = 0: roll is held only by its rate
                            // loop.
                            .pit_agl = {1.0f, 6.5f, 0.03f, 0.0f, 0.15f, 0.1745f, 0.0f, 0.0f},
                            .rol_agl = {0.0f, 0.8f, 0.2f, 0.0f, 0.05f, 0.1745f, 0.0f, 0.0f},
                            .yaw_agl = {0.0f, 0.8f, 0.2f, 0.0f, 0.05f, 0.1745f, 0.0f, 0.0f},
                            .pit_omg = {1.0f, 0.13f, 0.18f, 0.005f, 0.08f, 0.2f, 15.0f, 0.0f},
                            .rol_omg = {1.0f, 0.13f, 0.18f, 0.005f, 0.08f, 0.2f, 15.0f, 0.0f},
                            .yaw_omg = {1.0f, 0.13f, 0.18f, 0.005f, 0.08f, 0.2f, 15.0f, 0.0f},
                            .alt_pos = {0.25f, 1.0f, 0.05f, 0.0f, 0.5f, 3.0f, 0.0f, 0.0f},
                            // Vertical speed: no integral, and +-0.4 around the base throttle.
                            .alt_vel = {0.08f, 2.2f, 0.0f, 0.01f, 0.0f, 0.4f, 30.0f, 0.0f},
                        },
                    .expect_status_limit =
                        {
                            .yaw_omg = 1.0f,
                            .rol_agl = 0.1745329f,  // 10 deg to seven digits
                            .pit_agl = 0.1745329f,
                        },
                    .motor_limit =
                        {
                            .min_output = 0.1f,
                            .max_output = 0.9f,
                        },
                },
};

Config_RobotParam_t *Config_GetRobotParam(void) {
  return &robot_config;
}
