#pragma once
// The updater's flow: the incremental step, and the full install when that did not succeed.
//   exit 1: no argument, fewer than eight fields, or another updater of the same name runs; else 0.

#include "UpdateContext.h"

#include <QStringList>

// words: the command line, the program first. Needs a QApplication.
int updater_main(const QStringList& words, const UpdateContext& context);
