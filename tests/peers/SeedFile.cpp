/*
 * Fills a CallServerState from a JSON file, so that a test or a standalone peer starts with known
 * data. load_seed parses the whole file first, then walks the sections in a fixed order and passes
 * each entry to the matching add method; shares and store houses are both built by share_from.
 * Sections are optional, because a missing one reads as null and loops zero times.
 */
#include "SeedFile.h"

#include <json/json.h>

#include <fstream>

namespace testpeers {

namespace {
// Missing keys do no harm: JsonCpp reads them as null, which becomes an empty string or 0.
Share share_from(const Json::Value& v)
{
    Share s;
    s.id = v["id"].asString();
    s.path = v["path"].asString();
    s.size = v["size"].asString();
    s.owner = lower(v["owner"].asString());
    s.text100 = v["machine_key"].asString();
    s.text430 = v["text"].asString();
    s.kind = v["kind"].asInt();
    s.time = v["time"].asString();
    const Json::Value& followers = v["followers"];
    // Follower e-mails are lowered like the owner's: {"Bob": 2} becomes followers["bob"] = 2.
    for (const std::string& who : followers.getMemberNames())
        s.followers[lower(who)] = followers[who].asInt();
    for (const Json::Value& c : v["comments"])
        s.comments.push_back(c.asString());
    const Json::Value& store = v["store"];
    // The check comes first because JsonCpp throws when a text or number is indexed by key.
    if (store.isObject()) {
        s.store_ips = store["ips"].asString();
        s.store_peer_id = store["peer_id"].asString();
        s.store_tree = store["tree"].asString();
    }
    return s;
}
} // namespace

// Returns false with a message in error, which may be null. Entries added before a failure stay in
// state, so a caller should not go on using it after false.
bool load_seed(const std::string& path, CallServerState& state, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        if (error)
            *error = "cannot open " + path;
        return false;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
        if (error)
            *error = path + ": " + errors;
        return false;
    }
    // JsonCpp throws when a value cannot be converted, such as an object given for a nickname; the
    // handler turns that into the error text.
    try {
        for (const Json::Value& v : root["accounts"]) {
            Account a;
            a.email = v["email"].asString();
            a.password_md5 = v["password_md5"].asString();
            a.nickname = v["nickname"].asString();
            a.mobile = v["mobile"].asString();
            a.department = v["department"].asString();
            // Read only when present, so that a missing avatar or role keeps the default of
            // Account ("default.png", "0") instead of becoming empty.
            if (v.isMember("avatar"))
                a.avatar = v["avatar"].asString();
            a.webuid = v["webuid"].asString();
            if (v.isMember("role"))
                a.role = v["role"].asString();
            a.refusal = v["refusal"].asInt();
            state.add_account(a);
        }
        for (const Json::Value& v : root["machines"])
            state.add_machine(v["email"].asString(), {v["id"].asString(), v["ip"].asString(),
                                                      v["netkey"].asString(), v["online"].asBool()});
        for (const Json::Value& v : root["friends"])
            state.make_friends(v[0].asString(), v[1].asString());
        // Order matters here, unlike for friends: the first name asked, the second is the one
        // being asked.
        for (const Json::Value& v : root["pending"])
            state.add_pending(v[0].asString(), v[1].asString());
        for (const Json::Value& v : root["groups"]) {
            std::vector<std::string> members;
            for (const Json::Value& m : v["members"])
                members.push_back(m.asString());
            state.add_group(v["name"].asString(), v["founder"].asString(), members,
                            v.isMember("gid") ? v["gid"].asInt() : 0);
        }
        for (const Json::Value& v : root["shares"])
            state.add_share(share_from(v));
        for (const Json::Value& v : root["store_houses"])
            state.add_store_house(share_from(v));
        // Registered sync folders: "id" the folder's sync id, "store_house" the id its store house gives
        // them (the house's "text"), "machine_key" the computer's, "path" its local path, "name" its name.
        for (const Json::Value& v : root["sync_folders"]) {
            SyncFolder f;
            f.folder_id = v["id"].asString();
            f.email = lower(v["owner"].asString());
            f.text = v["machine_key"].asString();
            f.id = v["store_house"].asString();
            f.path = v["path"].asString();
            f.folder_path = v["name"].asString();
            // The state keeps sync folders by folder id, so an entry without one has no key of its
            // own and is skipped without an error.
            if (!f.folder_id.empty())
                state.add_sync_folder(f);
        }
        for (const Json::Value& v : root["messages"])
            state.add_message(v["email"].asString(), v["text"].asString());
    } catch (const std::exception& e) {
        if (error)
            *error = path + ": " + e.what();
        return false;
    }
    return true;
}

} // namespace testpeers
