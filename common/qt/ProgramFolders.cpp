#include "qt/ProgramFolders.h"

QString data_folder;
QString application_folder;
