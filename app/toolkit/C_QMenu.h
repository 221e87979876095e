#pragma once
// A menu that reports being hidden, and a menu action that carries an 8-bit text value and sends it when
// triggered.

#include <QAction>
#include <QMenu>
#include <string>

class C_QMenu : public QMenu {
    Q_OBJECT
public:
    explicit C_QMenu(QWidget* parent = nullptr);

signals:
    void signalDelete();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

class C_QAction : public QAction {
    Q_OBJECT
public:
    C_QAction(const QString& text, const std::string& value, QObject* parent);
    const std::string& value() const { return value_; }

signals:
    void triggered_signals(std::string);

public slots:
    void triggered_slots();

private:
    std::string value_;
};
