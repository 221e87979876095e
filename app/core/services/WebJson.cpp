#include "core/services/WebJson.h"

#include "qt/GbkCodec.h"

#include <json/reader.h>

#include <memory>

namespace {

// Replies are flat objects with lists of flat objects; deeper nesting is not a reply of the web API.
constexpr int kNestingLimit = 64;

const Json::Value& empty_array()
{
    static const Json::Value array(Json::arrayValue);
    return array;
}

} // namespace

WebJson::WebJson(const QByteArray& reply)
{
    if (reply.isEmpty())
        return;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = kNestingLimit;
    std::string errors;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed_ = reader->parse(reply.constData(), reply.constData() + reply.size(), &root_, &errors);
    } catch (const std::exception&) {
        // jsoncpp throws when the nesting passes the limit.
        parsed_ = false;
    }
    if (!parsed_)
        root_ = Json::Value();
}

bool WebJson::status_is_one() const
{
    return is_object() && int_of(root_, "status") == 1;
}

bool WebJson::status_is_zero() const
{
    return is_object() && int_of(root_, "status") == 0;
}

const Json::Value& WebJson::member(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return Json::Value::nullSingleton();
    const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
    return found != nullptr ? *found : Json::Value::nullSingleton();
}

int WebJson::int_of(const Json::Value& object, const char* name)
{
    const Json::Value& value = member(object, name);
    // isInt() is also true for a whole real number within the int range; a bool or text is no number.
    return value.isInt() ? value.asInt() : 0;
}

std::string WebJson::utf8_of(const Json::Value& object, const char* name)
{
    const Json::Value& value = member(object, name);
    return value.isString() ? value.asString() : std::string();
}

QString WebJson::text_of(const Json::Value& object, const char* name)
{
    return QString::fromStdString(utf8_of(object, name));
}

std::string WebJson::local_of(const Json::Value& object, const char* name)
{
    return to_gbk(text_of(object, name));
}

std::string WebJson::utf8_or_number_of(const Json::Value& object, const char* name)
{
    const Json::Value& value = member(object, name);
    if (value.isString())
        return value.asString();
    if (value.isIntegral())
        return value.asString();
    return std::string();
}

const Json::Value& WebJson::array_of(const Json::Value& object, const char* name)
{
    const Json::Value& value = member(object, name);
    return value.isArray() ? value : empty_array();
}
