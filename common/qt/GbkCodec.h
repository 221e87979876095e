#pragma once
// The program holds its 8-bit texts (records, peer blocks, settings, logs) in GBK. The locale codec stays
// UTF-8 so that file names on disk stay UTF-8; every conversion goes through this one explicit codec.

#include <QByteArray>
#include <QString>
#include <string>

class QTextCodec;

QTextCodec* gbk_codec();

std::string to_gbk(const QString& text);
QString from_gbk(const std::string& bytes);
QString from_gbk(const char* bytes);

// The longest prefix of text whose GBK form fits in max_bytes, cut between characters.
std::string to_gbk_bounded(const QString& text, std::size_t max_bytes);
