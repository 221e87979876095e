#pragma once
// The program holds its 8-bit texts (records, peer blocks, settings, logs) in GB18030, the superset of GBK:
// a GBK character keeps GBK's bytes (what peers and stored files rely on), any other character gets a four-byte
// form, so every text converts. The names keep "gbk" for the code page peers know. The locale codec stays
// UTF-8 so that file names on disk stay UTF-8; every conversion goes through this one explicit codec.

#include <QByteArray>
#include <QString>
#include <string>

class QTextCodec;

QTextCodec* gbk_codec();

std::string to_gbk(const QString& text);
// Whether text converts and comes back unchanged; false only for text that is not valid (a lone surrogate).
bool gbk_holds(const QString& text);
QString from_gbk(const std::string& bytes);
QString from_gbk(const char* bytes);

// The longest prefix of text whose 8-bit form fits in max_bytes, cut between characters (two- or four-byte).
std::string to_gbk_bounded(const QString& text, std::size_t max_bytes);
