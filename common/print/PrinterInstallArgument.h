#pragma once
// The printer key of a local queue and DKprinter's install argument, the two texts that name a printer between
// the printer lists, the print road and the virtual printer program.

#include <QString>

#include <string>

// The key of a local queue: the make-and-model the print service reports (for a virtual printer the NickName
// DKprinter wrote) in the program's 8-bit code page, cut to 1024 bytes, every blank turned into "_".
std::string printer_key_from_model(const std::string& make_and_model_utf8);

// "INSTALL#" account "#" printer key "#" colour "#" name ":" folder "/": each of the four fields (8-bit text) is
// percent-encoded as UTF-8, so that no text from a friend or the web API can shift a field or the folder.
std::string printer_install_argument(const std::string& owner_account, const std::string& printer_key, int colour,
                                     const std::string& name, const QString& folder);
