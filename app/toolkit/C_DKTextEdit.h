#pragma once
// Edits that report focus changes as signals. The text edit (the chat input box) also sends on Ctrl+Return or
// Ctrl+Enter; Return alone starts a new line.

#include <QLineEdit>
#include <QTextEdit>

class C_DKLineEdit : public QLineEdit {
    Q_OBJECT
public:
    // The parent is not used: a layout adopts the edit.
    explicit C_DKLineEdit(QWidget* parent = nullptr);

signals:
    void signal_focusIn(QFocusEvent*);
    void signal_focusOut(QFocusEvent*);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class C_DKTextEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit C_DKTextEdit(QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    int send_mode() const { return send_mode_; }

signals:
    void signal_focusIn(QFocusEvent*);
    void signal_focusOut(QFocusEvent*);
    void triggerSignal();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // 2: Ctrl with Return or Enter sends.
    int send_mode_ = 2;
};
