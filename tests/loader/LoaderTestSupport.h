#pragma once
// Waiting with a bound while the event loop runs.

#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>
