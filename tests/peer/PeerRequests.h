#pragma once
// What the peer-engine tests share: a network manager that looks at no interface and never sleeps, and the
// request blocks a client sends.

#include "archive/ArchiveFiles.h"
#include "core/network/ManageNetObj.h"
#include "../support/QuietServices.h"
#include "core/facade/PeerConnection.h"

#include <functional>
#include <string>
#include <vector>

// The archive text of fill without the line break that closes it.
inline std::string block_text_of(const std::function<void(ArchiveOut&)>& fill)
{
    std::string text = archive_to_text(fill);
    text.pop_back();
    return text;
}

// A request block: tag, sub-code, then the arguments as the client writes them.
template <class... Args>
PeerBlock request(int sub_code, const Args&... args)
{
    return make_block(block_text_of([&](ArchiveOut& ar) {
        ar << std::string("duvrek") << sub_code;
        if constexpr (sizeof...(args) > 0)
            (ar << ... << args);
    }));
}
