#pragma once
// Five counters of the user's network; the invite-friends window shows the third as the number of friends
// already invited. They come from a fixed reply text: no server call exists for them.

class ManageNetObj;

class User_NetInformation {
public:
    explicit User_NetInformation(ManageNetObj* owner);

    void refreshData();
    int invited_friend_count() const { return values_[2]; }
    // Counter 0 to 4, in the order of the reply.
    int value(int index) const { return index >= 0 && index < 5 ? values_[index] : 0; }

private:
    ManageNetObj* owner_;
    int values_[5] = {};
};
