/*
 * Gives store-house page tests their records, a model with a scripted server, and recorded
 * prompts. house() and folder() fill records by text position; ScriptedModel answers the model's
 * server calls from its own lists under one mutex, since pages make such calls on workers. A test
 * changes the lists with set(), which also reloads the model, lets the page act, then reads
 * calls_made() and the notices. PromptRecorder holds the shared prompt hooks for its lifetime, so
 * it must exist before the page asks anything.
 */
#pragma once
// Store houses and sync folders for the store-house page tests, and a model whose call server the test plays.

#include "storehouse/SyncPrompts.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <QString>
#include <QWidget>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace storepages {

const std::string kOwner = "owner@example.com";
const std::string kMachine = "MACHINE-1";

inline StoreHouseRecord house(const std::string& id, const std::string& carried, const std::string& owner,
                              const std::string& peer_id = "STORE-PEER-0001")
{
    StoreHouseRecord h;
    h.texts[0] = id;
    h.texts[3] = owner;
    h.texts[5] = carried;
    h.texts[8] = "127.0.0.1";
    h.texts[9] = peer_id;
    return h;
}

inline StoreSyncFolderRecord folder(const std::string& uuid, const std::string& path, const std::string& carried,
                                    const std::string& machine = kMachine)
{
    StoreSyncFolderRecord f;
    // The name is the part after the last slash: "/elsewhere/x" gives "x". Without a slash rfind()
    // returns npos, adding 1 wraps to 0, and the whole path becomes the name.
    f.texts_a[0] = path.substr(path.rfind('/') + 1);
    f.texts_a[1] = path;
    f.texts_a[4] = uuid;
    f.texts_a[5] = kOwner;
    f.texts_a[6] = machine;
    f.texts_b[0] = carried;
    f.texts_b[4] = path;
    return f;
}

// A model whose store houses and sync folders the test sets, and whose server accepts or refuses.
struct ScriptedModel {
    struct Call {
        std::string store_house, path, name, id;
        int flag;
    };

    VL_Warehouse_Model model{StoreLinkCalls()};
    std::mutex lock;
    std::vector<StoreHouseRecord> houses;
    std::vector<StoreSyncFolderRecord> folders;
    // What the listing of kind 0 (the share views') gives.
    std::vector<StoreSyncFolderRecord> browsed;
    std::vector<std::pair<std::string, int>> subjects;
    std::vector<Call> calls;
    // Any value but 0 makes the server refuse: the call is still recorded, but folders stays as it
    // was.
    int answer = 0;

    ScriptedModel()
    {
        VL_Warehouse_Model::ServerCalls server;
        server.select_store_houses = [this](const std::string&, std::vector<StoreHouseRecord>& list, int) {
            std::lock_guard<std::mutex> hold(lock);
            list = houses;
            return 0;
        };
        // One call serves both directions: flag 1 removes the folder with the given id, any other
        // value registers one.
        server.create_store_sync_folder = [this](const std::string&, const std::string&, const std::string& house,
                                                 const std::string& path, const std::string& name,
                                                 const std::string& id, int flag) {
            std::lock_guard<std::mutex> hold(lock);
            calls.push_back({house, path, name, id, flag});
            if (answer != 0)
                return answer;
            if (flag == 1) {
                for (auto it = folders.begin(); it != folders.end(); ++it)
                    if (it->sync_uuid() == id) {
                        // erase() invalidates the iterator, so the loop must end here. An id that
                        // matches nothing changes nothing and still returns 0.
                        folders.erase(it);
                        break;
                    }
            } else {
                // Registered by a store house's own id, the folder carries the id its sync folders carry.
                std::string carried = house;
                // With house("H1", "carried-1", ...) set, a registration for "H1" is stored under
                // "carried-1". An id that matches no house, or a house with an empty text 5, keeps
                // the id as sent.
                for (const StoreHouseRecord& h : houses)
                    if (h.texts[0] == house && !h.texts[5].empty())
                        carried = h.texts[5];
                StoreSyncFolderRecord made = folder(id, path, carried);
                // folder() took the name from the path; the name sent with the call replaces it.
                made.texts_a[0] = name;
                folders.push_back(made);
            }
            return 0;
        };
        model.set_server_calls(server);
        model.set_sync_folder_listing([this](const std::string& subject, int kind) {
            std::lock_guard<std::mutex> hold(lock);
            subjects.push_back({subject, kind});
            return kind == 0 ? browsed : folders;
        });
        model.set_identity_source([] { return VL_Warehouse_Model::Identity{kOwner, kMachine}; });
    }
    void set(std::vector<StoreHouseRecord> h, std::vector<StoreSyncFolderRecord> f)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            houses = std::move(h);
            folders = std::move(f);
        }
        // The block above has released the mutex by now. select_store_houses locks the same
        // non-recursive mutex when the model reads the houses, so holding it across the reload
        // could deadlock.
        model.reload(kOwner);
    }
    // Returns a copy made under the lock, so a test can poll it while a worker is still adding
    // calls.
    std::vector<Call> calls_made()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
};

// Records the page's boxes and answers its folder choosers.
struct PromptRecorder {
    struct Notice {
        QWidget* parent;
        QString text;
    };
    std::vector<Notice> notices;
    std::vector<QString> folder_answers;
    int folder_questions = 0;

    PromptRecorder()
    {
        sync_prompt::set_hooks([this](QWidget* parent, const QString& text) { notices.push_back({parent, text}); },
                               [this](QWidget*, const QString&) {
                                   ++folder_questions;
                                   // With no answer left the chooser returns a null string; the
                                   // question has been counted all the same.
                                   if (folder_answers.empty())
                                       return QString();
                                   QString answer = folder_answers.front();
                                   folder_answers.erase(folder_answers.begin());
                                   return answer;
                               });
    }
    // The hooks capture this object, so they must be gone before it is.
    ~PromptRecorder() { sync_prompt::set_hooks(nullptr, nullptr); }
    std::vector<QString> texts() const
    {
        std::vector<QString> out;
        for (const Notice& n : notices)
            out.push_back(n.text);
        return out;
    }
};

} // namespace storepages
