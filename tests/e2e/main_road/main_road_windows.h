#pragma once
// The windows of the program that the driver's steps look up: a friend's row on the friends page and the chat
// window on a friend, opened as a user opens it.

#include <QString>

class DK_Chitchat_From;
class Friend_Table;
class Friend_Table_Row;
class MainWidget;

namespace main_road {

Friend_Table* friend_table(MainWidget& window);
Friend_Table_Row* friend_row(MainWidget& window, const QString& account);
// The open chat window on the friend, or null.
DK_Chitchat_From* chat_window(const QString& account);
// The friend's chat window; when none is open, a double-click on the friend's row opens it. Sets out and
// returns an empty text, or says what is missing ("no friend row", "no window").
QString open_chat_window(MainWidget& window, const QString& account, DK_Chitchat_From*& out);

} // namespace main_road
