/*
 * Turns each request into a status and body by routing on the normalized path and reading or
 * changing maps and lists held in memory. A canned reply for a route is looked up first, then the
 * built-in routes, and an unmatched path ends in 404. The public methods take the one mutex
 * themselves, while the route helpers and standing_locked run under the lock that answer already
 * holds. That mutex is not recursive, so a helper must not call a public method. Seeding and the
 * setters fill the same containers that requests later change.
 */
#include "WebState.h"

#include "WebPeer.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>

namespace testpeers {

namespace {

// Used on both sides of every e-mail comparison, so addresses match whatever their case. The
// lambda takes unsigned char because std::tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A missing field and an empty one both come back as an empty string; callers that must tell them
// apart use form.count instead.
std::string field(const std::map<std::string, std::string>& form, const std::string& key)
{
    auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
}

// Missing, non-numeric and out-of-range values all become 0, because std::stoi throws for each of
// them. Leading digits are enough: "12ab" gives 12.
int int_field(const std::map<std::string, std::string>& form, const std::string& key)
{
    try {
        return std::stoi(field(form, key));
    } catch (...) {
        return 0;
    }
}

std::string json_text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// The meaning of the number depends on the route: the spool routes answer 0 for success and 1 for
// failure, while the group and account routes answer 1 for success and 0 for refusal.
Json::Value status(int value)
{
    Json::Value reply(Json::objectValue);
    reply["status"] = value;
    return reply;
}

std::string now_text()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // localtime_r fills a local struct, whereas localtime would share one static buffer between
    // threads. The formatted text takes 19 characters and a terminator, so it fits the 32 bytes.
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

} // namespace

WebState::WebState()
{
    // The running release: no update offered.
    Json::Value version(Json::objectValue);
    version["ver"]["Major"] = 3;
    version["ver"]["Minor"] = 3;
    version["ver"]["Build"] = 8;
    version["ver"]["Revision"] = 1;
    version["ver"]["MajorRevision"] = 0;
    version["ver"]["MinorRevision"] = 0;
    // Set explicitly so that the reply carries an empty list; an untouched Json::Value would be
    // written as null. The notices below need the same.
    version["files"] = Json::Value(Json::arrayValue);
    published_["standAloneVersion"].append(version);
    notices_ = Json::Value(Json::arrayValue);
}

// Parses the whole file before taking the lock, so an unreadable or malformed seed returns false
// and leaves the state as it was. Sections that are absent read as null and loop zero times.
// Accounts have to come before groups, because group members are given by e-mail and resolved
// through uid_by_email_.
bool WebState::load_seed(const std::string& path, std::string* error)
{
    std::ifstream in(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!in || !Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
        if (error)
            *error = path + ": " + (in ? errors : "cannot open");
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Json::Value& account : root["accounts"]) {
        uid_by_email_[lower(account["email"].asString())] = account["webuid"].asString();
        if (account.isMember("nickname"))
            nick_by_uid_[account["webuid"].asString()] = account["nickname"].asString();
    }
    // Numbered as the call server numbers them: the seed's gid, else the next free number from 100.
    int next_gid = 100;
    for (const Json::Value& group : root["groups"]) {
        const int gid = group.isMember("gid") ? group["gid"].asInt() : next_gid;
        // Keeps the counter above every gid seen so far. Groups with no gid, gid 105 and no gid
        // become 100, 105 and 106; a seeded gid of 50 would not pull the counter back.
        next_gid = std::max(next_gid, gid + 1);
        std::vector<std::string>& members = group_members_[gid];
        // The founder goes in front, so he is the first entry of the member list if his address is
        // known.
        std::vector<std::string> emails{group["founder"].asString()};
        for (const Json::Value& member : group["members"])
            emails.push_back(member.asString());
        for (const std::string& email : emails) {
            auto uid = uid_by_email_.find(lower(email));
            // An address without an account is left out of the group and does not fail the load.
            if (uid != uid_by_email_.end())
                members.push_back(uid->second);
        }
    }
    const Json::Value& web = root["web"];
    // A seeded value replaces the constructor's default as a whole; nothing is merged. The spool
    // and printer records below are appended instead.
    if (web.isMember("published"))
        published_ = web["published"];
    if (web.isMember("notices"))
        notices_ = web["notices"];
    for (const Json::Value& record : web["spool"])
        spool_.push_back(record);
    for (const Json::Value& printer : web["group_printers"])
        group_printers_.push_back(printer);
    const Json::Value& replies = web["replies"];
    if (replies.isObject()) {
        // Keys are normalized as set_reply and answer do it, so a seed may write a route with or
        // without outer slashes.
        for (const std::string& route : replies.getMemberNames())
            replies_[route_of(route)] = replies[route];
    }
    // Pictures by name, each read from a file beside the seed file (or at an absolute path).
    const Json::Value& avatars = web["avatars"];
    if (avatars.isObject()) {
        const std::size_t slash = path.rfind('/');
        // Keeps the trailing slash: "data/seed.json" gives "data/", and a bare file name gives an
        // empty folder, which leaves the picture relative to the working directory.
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        for (const std::string& name : avatars.getMemberNames()) {
            const std::string file = avatars[name].asString();
            std::ifstream picture(!file.empty() && file[0] == '/' ? file : folder + file, std::ios::binary);
            // A picture that cannot be opened is skipped, so its route answers 404 while the load
            // still succeeds.
            if (picture)
                avatars_[name] = std::string(std::istreambuf_iterator<char>(picture), {});
        }
    }
    return true;
}

void WebState::set_reply(const std::string& route, const Json::Value& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[route_of(route)] = reply;
}

// Replaces the member list of an existing gid, unlike load_seed, which appends to it.
void WebState::add_group(int gid, const std::vector<std::string>& web_uids)
{
    std::lock_guard<std::mutex> lock(mutex_);
    group_members_[gid] = web_uids;
}

void WebState::add_account(const std::string& email, const std::string& web_uid, const std::string& nickname)
{
    std::lock_guard<std::mutex> lock(mutex_);
    uid_by_email_[lower(email)] = web_uid;
    // An empty nickname leaves one stored earlier for this uid in place.
    if (!nickname.empty())
        nick_by_uid_[web_uid] = nickname;
}

void WebState::set_on_join(std::function<void(int gid, const std::string& uid)> on_join)
{
    std::lock_guard<std::mutex> lock(mutex_);
    on_join_ = std::move(on_join);
}

void WebState::set_published(const Json::Value& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    published_ = reply;
}

void WebState::add_notice(const std::string& title, const std::string& link)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Json::Value notice(Json::objectValue);
    notice["title"] = title;
    notice["adUrl"] = link;
    notices_.append(notice);
}

// Returns a copy made under the lock, so a caller can go through it while requests keep changing
// the records.
std::vector<Json::Value> WebState::spool() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return spool_;
}

void WebState::add_spool(const Json::Value& record)
{
    std::lock_guard<std::mutex> lock(mutex_);
    spool_.push_back(record);
}

// An unknown gid gives an empty list, the same result as a group without members.
std::vector<std::string> WebState::group_members(int gid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = group_members_.find(gid);
    return it == group_members_.end() ? std::vector<std::string>() : it->second;
}

// Holds the lock from the lookup of the canned reply until the body is built, so each request sees
// and changes the state as one step. The form is parsed beforehand because that needs only the
// request.
std::pair<int, std::string> WebState::answer(const WebRequest& request)
{
    const std::string route = route_of(request.path);
    const std::map<std::string, std::string> form = request.form();
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before the built-in routes, so a canned reply also suppresses their side effects:
    // with one set for "spool/add", no record is stored. It goes out with HTTP 200.
    auto canned = replies_.find(route);
    if (canned != replies_.end())
        return {200, json_text(canned->second)};

    // These routes are acknowledged without keeping anything here.
    if (route == "SoftRecord/record" || route == "SoftRecord/pub_record" || route == "SoftRecord/lan_record"
        || route == "SoftRecord/utime" || route == "BugReport/bug_log" || route == "BugReport/soft_bug"
        || route == "BugReport/upload_bug" || route == "login_fail" || route == "signup" || route == "User/cadd"
        || route == "User/invate")
        return {200, json_text(status(1))};
    if (route == "Pub/published")
        return {200, json_text(published_)};
    if (route == "SoftAd/getAdList") {
        Json::Value reply(Json::objectValue);
        reply["data"] = notices_;
        return {200, json_text(reply)};
    }
    if (route == "spool/select")
        return {200, json_text(spool_select(form))};
    if (route == "spool/add")
        return {200, json_text(spool_add(form))};
    if (route == "spool/update")
        return {200, json_text(spool_update(form))};
    // rfind with position 0 tests for a prefix. An unknown name below these two prefixes still
    // gets HTTP 200, with status 0 in the body, because group_answer hands it on to
    // verification_answer.
    if (route.rfind("group/", 0) == 0 || route.rfind("account/", 0) == 0)
        return {200, json_text(group_answer(route, form))};
    if (route.rfind("avatars/", 0) == 0) {
        // 8 is the length of "avatars/", so the rest of the route is the picture's name. A name
        // without a picture falls through to the 404 below.
        auto picture = avatars_.find(route.substr(8));
        if (picture != avatars_.end())
            return {200, picture->second};
    }
    return {404, json_text(status(0))};
}

// Takes the lock itself, so it has to be called outside answer. A missing picture is reported as
// JSON because answer sends a JSON body with its 404.
std::string WebState::content_type(const std::string& route) const
{
    const std::string name = route_of(route);
    if (name.rfind("avatars/", 0) != 0)
        return "application/json; charset=utf-8";
    std::lock_guard<std::mutex> lock(mutex_);
    auto picture = avatars_.find(name.substr(8));
    if (picture == avatars_.end())
        return "application/json; charset=utf-8";
    // JPEG data starts with the bytes FF D8; pictures with another beginning are announced as PNG.
    return picture->second.rfind("\xff\xd8", 0) == 0 ? "image/jpeg" : "image/png";
}

void WebState::set_avatar(const std::string& name, const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    avatars_[name] = bytes;
}

// Both lists are present even when empty. A record whose sender and receiver are the same address
// appears in both.
Json::Value WebState::spool_select(const std::map<std::string, std::string>& form)
{
    const std::string email = lower(field(form, "email"));
    Json::Value reply = status(0);
    reply["origin"] = Json::Value(Json::arrayValue);
    reply["accept"] = Json::Value(Json::arrayValue);
    for (const Json::Value& record : spool_) {
        if (lower(record["origin_email"].asString()) == email)
            reply["origin"].append(record);
        if (lower(record["accept_email"].asString()) == email)
            reply["accept"].append(record);
    }
    return reply;
}

Json::Value WebState::spool_add(const std::map<std::string, std::string>& form)
{
    const std::string uuid = field(form, "uuid");
    if (uuid.empty())
        return status(1);
    Json::Value record(Json::objectValue);
    // Each key is written even if the form lacks it, so records have the same shape, with empty
    // text for what was not sent.
    for (const char* key : {"uuid", "origin_email", "accept_email", "origin_uuid", "accept_uuid", "printer_name",
                            "printer_uuid", "file_path", "file_name", "file_client_path"})
        record[key] = field(form, key);
    record["page_num"] = int_field(form, "page_num");
    // A new record starts at status 1 with an empty print_time; spool_update fills that in when
    // the status becomes 2.
    record["status"] = 1;
    record["create_at"] = now_text();
    record["print_time"] = "";
    record["status_time"] = now_text();
    spool_.push_back(record);
    return status(0);
}

// Changes the first record with this uuid and stops there; an unknown uuid gives 1. A form with
// neither status nor file_path still gives 0 when the record exists.
Json::Value WebState::spool_update(const std::map<std::string, std::string>& form)
{
    const std::string uuid = field(form, "uuid");
    for (Json::Value& record : spool_) {
        if (record["uuid"].asString() != uuid)
            continue;
        // Presence decides, not content: "status=" stores 0, while a form without the field leaves
        // the status and its time alone. An empty file_path likewise clears the stored one.
        if (form.count("status")) {
            record["status"] = int_field(form, "status");
            record["status_time"] = now_text();
            if (record["status"].asInt() == 2)
                record["print_time"] = now_text();
        }
        if (form.count("file_path"))
            record["file_path"] = field(form, "file_path");
        return status(0);
    }
    return status(1);
}

// Runs under the lock held by answer. Routes about printers and membership are handled here and
// the others go on to verification_answer. A missing gid reads as 0.
Json::Value WebState::group_answer(const std::string& route, const std::map<std::string, std::string>& form)
{
    const int gid = int_field(form, "gid");
    if (route == "group/add_user") {
        auto group = group_members_.find(gid);
        if (group == group_members_.end())
            return status(0);
        const std::string uid = field(form, "uid");
        if (uid.empty())
            return status(0);
        // Joining twice keeps one entry but still answers 1, and the callback below runs on the
        // repeat too.
        if (std::find(group->second.begin(), group->second.end(), uid) == group->second.end())
            group->second.push_back(uid);
        if (on_join_)
            on_join_(gid, uid);
        return status(1);
    }
    if (route == "group/list_print") {
        // Each printer as the asking member sees it: his standing with its owner and the owner's setting,
        // unless the record was seeded with its own.
        const std::string uid = field(form, "uid");
        Json::Value reply = status(1);
        reply["print_list"] = Json::Value(Json::arrayValue);
        for (const Json::Value& printer : group_printers_) {
            if (printer["gid"].asInt() != gid)
                continue;
            // Works on a copy, since the added fields depend on who asks and must not end up in
            // the stored record.
            Json::Value seen = printer;
            const std::string puid = printer["puid"].asString();
            const auto issue = issues_.find(puid);
            // standing_locked gives -1 when this member has never asked the owner and no decision
            // is stored.
            if (!seen.isMember("auth"))
                seen["auth"] = standing_locked(puid, uid);
            if (!seen.isMember("auth_type"))
                seen["auth_type"] = issue == issues_.end() ? 0 : issue->second.auth;
            if (!seen.isMember("issue"))
                seen["issue"] = issue == issues_.end() ? std::string() : issue->second.issue;
            reply["print_list"].append(seen);
        }
        return reply;
    }
    if (route == "group/save_print") {
        Json::Value printer(Json::objectValue);
        printer["gid"] = gid;
        // The uid that saves the printer becomes its owner, the puid that the verification routes
        // look up.
        printer["puid"] = field(form, "uid");
        for (const char* key : {"name", "code", "mid", "remark"})
            printer[key] = field(form, key);
        printer["type"] = int_field(form, "type");
        printer["color"] = int_field(form, "color");
        // A printer is identified by gid, code and mid together. Flag "1" means add and is refused
        // if that printer exists; any other flag means replace and is refused if it does not.
        for (Json::Value& existing : group_printers_) {
            if (existing["gid"].asInt() == gid && existing["code"] == printer["code"] && existing["mid"] == printer["mid"]) {
                if (field(form, "flag") == "1")
                    return status(0);
                existing = printer;
                return status(1);
            }
        }
        if (field(form, "flag") != "1")
            return status(0);
        group_printers_.push_back(printer);
        return status(1);
    }
    if (route == "group/del_print") {
        for (auto it = group_printers_.begin(); it != group_printers_.end(); ++it) {
            if ((*it)["gid"].asInt() == gid && (*it)["code"].asString() == field(form, "code")
                && (*it)["mid"].asString() == field(form, "mid")) {
                // Erasing invalidates the iterator, so the loop must be left at once.
                group_printers_.erase(it);
                return status(1);
            }
        }
        return status(0);
    }
    if (route == "group/print_verify") {
        // Allowed for a member of the printer's group who passed the owner's question when he asks one.
        const std::string puid = field(form, "puid");
        const std::string uid = field(form, "uid");
        for (const Json::Value& printer : group_printers_) {
            if (printer["puid"].asString() != puid || printer["code"].asString() != field(form, "code")
                || printer["mid"].asString() != field(form, "mid"))
                continue;
            // A failed check moves on to the next record instead of refusing, because the same
            // printer may be listed in several groups and one that passes is enough.
            const auto group = group_members_.find(printer["gid"].asInt());
            if (group != group_members_.end()
                && std::find(group->second.begin(), group->second.end(), uid) == group->second.end())
                continue;
            const auto issue = issues_.find(puid);
            // With the owner's auth at 1, only standing 1 passes; none (-1), pending (0) and
            // refused (2) do not. With another setting, or none, the standing is not looked at.
            if (issue != issues_.end() && issue->second.auth == 1 && standing_locked(puid, uid) != 1)
                continue;
            Json::Value reply = status(1);
            reply["type"] = printer["type"];
            return reply;
        }
        return status(0);
    }
    return verification_answer(route, form);
}

// For callers that already hold the mutex; standing is the same lookup for those that do not.
int WebState::standing_locked(const std::string& puid, const std::string& uid) const
{
    const auto request = requests_.find({puid, uid});
    return request == requests_.end() ? -1 : request->second.verify;
}

int WebState::standing(const std::string& puid, const std::string& uid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return standing_locked(puid, uid);
}

void WebState::set_issue(const std::string& puid, int auth, const std::string& issue)
{
    std::lock_guard<std::mutex> lock(mutex_);
    issues_[puid] = Issue{auth, issue};
}

Json::Value WebState::verification_answer(const std::string& route, const std::map<std::string, std::string>& form)
{
    if (route == "account/my_issue") {
        const std::string uid = field(form, "uid");
        // Flag "2" stores the owner's setting and any other value reads it. An owner without one
        // reads as auth 0 with an empty question.
        if (field(form, "flag") == "2") {
            if (uid.empty())
                return status(0);
            issues_[uid] = Issue{int_field(form, "auth"), field(form, "issue")};
            return status(1);
        }
        const auto issue = issues_.find(uid);
        Json::Value reply = status(1);
        reply["auth"] = issue == issues_.end() ? 0 : issue->second.auth;
        reply["issue"] = issue == issues_.end() ? std::string() : issue->second.issue;
        return reply;
    }
    if (route == "group/go_auth") {
        const std::string uid = field(form, "uid");
        const std::string puid = field(form, "puid");
        if (uid.empty() || puid.empty())
            return status(0);
        // A new answer asks again, whatever was decided before.
        requests_[{puid, uid}] = AuthRequest{field(form, "answer"), now_text(), 0};
        return status(1);
    }
    if (route == "group/list_auth") {
        const std::string puid = field(form, "puid");
        Json::Value reply = status(1);
        reply["auth_list"] = Json::Value(Json::arrayValue);
        for (const auto& request : requests_) {
            // Lists only undecided requests, so one disappears from the owner's list once
            // group/deal_auth sets 1 or 2, and returns when the member sends a new answer.
            if (request.first.first != puid || request.second.verify != 0)
                continue;
            Json::Value item(Json::objectValue);
            const std::string& uid = request.first.second;
            item["uid"] = uid;
            // The map runs from e-mail to uid, so finding the address means a full scan. It comes
            // out in lower case, as stored; if several accounts share the uid, the last in key
            // order is used.
            for (const auto& account : uid_by_email_) {
                if (account.second == uid)
                    item["email"] = account.first;
            }
            const auto nick = nick_by_uid_.find(uid);
            item["nick"] = nick == nick_by_uid_.end() ? std::string() : nick->second;
            item["answer"] = request.second.answer;
            item["time"] = request.second.time;
            reply["auth_list"].append(item);
        }
        return reply;
    }
    if (route == "group/deal_auth") {
        // An owner may decide about a member who has not asked (yet): the decision is kept all the same.
        const std::string puid = field(form, "puid");
        const std::string uid = field(form, "uid");
        const int verify = int_field(form, "verify");
        // A missing or non-numeric verify reads as 0 and is refused here, so a decision cannot be
        // set back to pending by this route.
        if (puid.empty() || uid.empty() || (verify != 1 && verify != 2))
            return status(0);
        // Creates the entry if there is none. Its empty time then marks it as new, while an
        // existing request keeps the time at which it was made.
        AuthRequest& request = requests_[{puid, uid}];
        if (request.time.empty())
            request.time = now_text();
        request.verify = verify;
        return status(1);
    }
    if (route == "group/my_auth") {
        const std::string uid = field(form, "uid");
        Json::Value reply = status(1);
        reply["auth_list"] = Json::Value(Json::arrayValue);
        // Keys are ordered by owner first, so a member's requests are scattered and the whole map
        // is searched. Decided requests are included, which is how a member learns the outcome.
        for (const auto& request : requests_) {
            if (request.first.second != uid)
                continue;
            Json::Value item(Json::objectValue);
            item["puid"] = request.first.first;
            item["verify"] = request.second.verify;
            reply["auth_list"].append(item);
        }
        return reply;
    }
    return status(0);
}

} // namespace testpeers
