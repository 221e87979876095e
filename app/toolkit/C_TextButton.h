#pragma once
// A text that behaves like a link: pointing hand, underlined while the mouse is over it, click signals.

#include "toolkit/ClickState.h"

#include <QLabel>

class C_TextButton : public QLabel {
    Q_OBJECT
public:
    // The parent is not used: the owner's layout adopts the label.
    explicit C_TextButton(QWidget* parent = nullptr);

    // Stores the text (plain or rich) and shows it.
    void set_text(const QString& text);
    void set_clickable(bool on);
    // Carried by Dclicked(int); 0 until set.
    void set_id(int id) { id_ = id; }

    int id() const { return id_; }
    const QString& stored_text() const { return text_; }
    bool is_clickable() const { return click_.clickable(); }
    bool is_pressed() const { return click_.pressed(); }

signals:
    void clicked();
    void Dclicked(int);
    void mouseIn();
    void mouseOut();
    void dowm_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    int id_ = 0;
    QString text_;
    ClickState click_{this};
};
