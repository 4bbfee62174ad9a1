// The robot's compiled-in tuning: one record, read through the controller's pointers for the life
// of the program and never written after start-up.
#pragma once

#include "quad.h"

struct Config_RobotParam_t {
  Quad_Params_t quad_params;
};

extern Config_RobotParam_t robot_config;

// The one parameter record; never fails, the pointer stays valid for the whole run.
Config_RobotParam_t *Config_GetRobotParam(void);
