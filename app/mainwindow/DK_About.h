#pragma once
// The small frameless window with the product name and version over the start picture; it fades out by itself.

#include <QString>
#include <QWidget>

class QPropertyAnimation;

class DK_About : public QWidget {
public:
    static constexpr int kFadeMs = 8000;

    explicit DK_About(QWidget* parent = nullptr);

    // "V" and the digits a.b.c.d of the version number abcd00: 338100 gives "V3.3.8.1".
    static QString version_text(int version_number);

    QPropertyAnimation* fade() const { return fade_; }

private:
    QPropertyAnimation* fade_ = nullptr;
};
