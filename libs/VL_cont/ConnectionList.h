#pragma once
// Connection handles and the connection list. A handle is an id from a counter, never reused, mapped to shared
// ownership of its connection; the list is the set of handles that send, receive, close and the idle cleanup act on.

#include "VL_Cont_Objet.h"
#include "VL_cont.h"

#include <memory>
#include <vector>

namespace vlcont {

class ConnectionList {
public:
    static ConnectionList& instance();

    // A new, unlisted handle for the connection.
    VL_ContHandle add(std::shared_ptr<VL_Cont_Objet> connection);
    // Lists a known handle: true when it was appended, false when it was listed already or is unknown.
    bool list(VL_ContHandle handle);
    // The listed connection of the handle, or null.
    std::shared_ptr<VL_Cont_Objet> find_listed(VL_ContHandle handle) const;
    // The connection of a known handle, listed or not, or null; listed tells which.
    std::shared_ptr<VL_Cont_Objet> find(VL_ContHandle handle, bool* listed = nullptr) const;
    // Forgets the handle when it is known and not listed (its connection was taken over); false otherwise.
    bool forget_unlisted(VL_ContHandle handle);
    // Removes a listed handle and returns its connection; null when it is not listed.
    std::shared_ptr<VL_Cont_Objet> take_listed(VL_ContHandle handle);
    // Forgets an unlisted handle (a refused or failed connection) and returns its connection.
    std::shared_ptr<VL_Cont_Objet> take(VL_ContHandle handle);
    // Removes, in list order, the listed connections idle for more than limit seconds at now (seconds of the
    // day; an activity later than now lies before midnight).
    std::vector<std::shared_ptr<VL_Cont_Objet>> take_idle(int now, int limit = 900);
    std::size_t size() const;

private:
    struct Entry;
    struct Impl;
    ConnectionList();
    std::unique_ptr<Impl> impl_;
};

// Idle seconds from last activity to now, both seconds of the day.
int idle_seconds(int now, int last_activity);

} // namespace vlcont
