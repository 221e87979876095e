#pragma once
// The one reader of the web API's JSON replies. The web API is outside the program: a reply may be empty, cut,
// not JSON, nested without end or hold a member of another type than expected. Reading never throws; a member
// that is missing or of the wrong type reads as 0 or empty.
//
// The web API has two status conventions: the group/ and account/ paths succeed on "status" 1, the spool/
// paths on "status" 0, and a missing "status" reads as 0 in both.

#include <QByteArray>
#include <QString>
#include <json/value.h>

#include <string>

class WebJson {
public:
    // Parses a reply; an empty, unparsable or too deeply nested text gives a reader whose parsed() is false.
    explicit WebJson(const QByteArray& reply);
    explicit WebJson(const QString& reply) : WebJson(reply.toUtf8()) {}

    bool parsed() const { return parsed_; }
    bool is_object() const { return parsed_ && root_.isObject(); }
    const Json::Value& root() const { return root_; }

    // group/ and account/ paths: a JSON object whose "status" is the number 1.
    bool status_is_one() const;
    static bool status_is_one(const QByteArray& reply) { return WebJson(reply).status_is_one(); }
    // spool/ paths: a JSON object whose "status" is the number 0 or missing.
    bool status_is_zero() const;
    static bool status_is_zero(const QByteArray& reply) { return WebJson(reply).status_is_zero(); }

    // Members of an object (nothing for anything else). Integers: a JSON integer that fits an int, else 0;
    // texts: a JSON string (UTF-8), else empty.
    static const Json::Value& member(const Json::Value& object, const char* name);
    static int int_of(const Json::Value& object, const char* name);
    static std::string utf8_of(const Json::Value& object, const char* name);
    static QString text_of(const Json::Value& object, const char* name);
    // The text in the program's 8-bit code page.
    static std::string local_of(const Json::Value& object, const char* name);
    // A JSON string, or a JSON integer as its decimal text; empty otherwise.
    static std::string utf8_or_number_of(const Json::Value& object, const char* name);
    // The member when it is an array, else an empty array.
    static const Json::Value& array_of(const Json::Value& object, const char* name);

private:
    Json::Value root_;
    bool parsed_ = false;
};
