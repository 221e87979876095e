#pragma once
// What the fake web API knows and keeps: accounts (with their web user ids), groups with their printers, the
// published versions, the notices and the print spool records. Every route answers from here.

#include <json/json.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testpeers {

struct WebRequest;

class WebState {
public:
    WebState();

    // Reads "accounts" (email, webuid), "groups" (gid, or numbered from 100 as the call server does; founder and
    // members by e-mail) and the
    // optional "web" object: "published" (the version reply), "notices" ([{title, adUrl}]), "spool" (records),
    // "group_printers" ([{gid, puid, name, code, mid, ...}]), "replies" ({route: reply}) and "avatars" ({name: picture
    // file, relative to the seed file's folder}) of a seed file.
    bool load_seed(const std::string& path, std::string* error);

    // HTTP status and JSON body for a request.
    std::pair<int, std::string> answer(const WebRequest& request);
    // The body's media type: a picture for the avatar routes, JSON otherwise.
    std::string content_type(const std::string& route) const;

    // A user's picture, served at "avatars/<name>" (404 for a name without one).
    void set_avatar(const std::string& name, const std::string& bytes);

    // A canned reply for a route, replacing the built-in one.
    void set_reply(const std::string& route, const Json::Value& reply);
    void set_published(const Json::Value& reply);
    void add_notice(const std::string& title, const std::string& link);
    std::vector<Json::Value> spool() const;
    // A record as spool/add/ keeps it; spool/select/ lists it to its sender ("origin") and receiver ("accept").
    void add_spool(const Json::Value& record);
    std::vector<std::string> group_members(int gid) const;
    void add_group(int gid, const std::vector<std::string>& web_uids);
    // An account as the seed's "accounts" give it.
    void add_account(const std::string& email, const std::string& web_uid, const std::string& nickname = {});
    // The verification of group printers: an owner's setting (auth 1: members answer his question first) and
    // a member's request to an owner with its decision (0 pending, 1 agreed, 2 refused; -1 none).
    void set_issue(const std::string& puid, int auth, const std::string& issue);
    int standing(const std::string& puid, const std::string& uid) const;
    // Called (under the state's lock: it must not call back into the state) when group/add_user/ adds a member,
    // so that the call server's groups follow.
    void set_on_join(std::function<void(int gid, const std::string& uid)> on_join);

private:
    Json::Value spool_select(const std::map<std::string, std::string>& form);
    Json::Value spool_add(const std::map<std::string, std::string>& form);
    Json::Value spool_update(const std::map<std::string, std::string>& form);
    Json::Value group_answer(const std::string& route, const std::map<std::string, std::string>& form);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> uid_by_email_;
    std::map<int, std::vector<std::string>> group_members_; // gid -> web user ids
    Json::Value published_;
    Json::Value notices_;
    std::vector<Json::Value> spool_;
    std::vector<Json::Value> group_printers_;
    struct Issue {
        int auth = 0;
        std::string issue;
    };
    struct AuthRequest {
        std::string answer;
        std::string time;
        int verify = 0;
    };
    std::map<std::string, Issue> issues_;                                    // owner's web user id -> setting
    std::map<std::pair<std::string, std::string>, AuthRequest> requests_;    // (owner, member) -> request
    std::map<std::string, std::string> nick_by_uid_;
    Json::Value verification_answer(const std::string& route, const std::map<std::string, std::string>& form);
    int standing_locked(const std::string& puid, const std::string& uid) const;
    std::map<std::string, Json::Value> replies_;
    std::map<std::string, std::string> avatars_;
    std::function<void(int, const std::string&)> on_join_;
};

} // namespace testpeers
