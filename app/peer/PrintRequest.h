#pragma once
// The sending half of the print operation (1001) that ClientActionPrint.cpp receives: the request block, the
// job's label and the upload of the job's zip in blocks. The program's print forwarding drives it.

#include "core/facade/PeerConnection.h"

#include <QString>

#include <string>

class PrintRequest {
public:
    static constexpr int kPayload = 1016;
    static constexpr int kUploadBuffer = 1036;

    // The request block text of operation 1001.
    static std::string text(const std::string& label, const std::string& owner_key, const std::string& sender,
                            const std::string& printer, int pages, unsigned settings_size, const std::string& job_id);
    // The document name as the job's label carries it (8-bit): the receiving side refuses a name with a
    // separator, so "/", "\\" (also inside a character's bytes) and a leading run of dots become "_".
    static std::string label_document(const std::string& document);
    // The zip in blocks of kPayload bytes after a 4-byte length, the last one (short, maybe empty) marked 2 at
    // byte 1020, the others 1; false when the file cannot be read or a block cannot be sent.
    static bool upload(PeerConnection& connection, const QString& zip);
};
