#pragma once
// The save question of a spooled job: a save dialog for EMF files proposing the document's name. Needs a
// QApplication.

#include <string>

// False when the user cancelled; otherwise the chosen path (as the file system spells it) and the text of the
// chosen file type ("EMF  files (*.emf)").
bool ask_emf_path(const std::string& default_name, std::string& path, std::string& type_text);
