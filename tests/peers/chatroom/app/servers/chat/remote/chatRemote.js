// The rooms (pomelo channels named by room id) and the users online (user name -> frontend server id).
module.exports = function(app) {
  return new ChatRemote(app);
};

var ChatRemote = function(app) {
  this.app = app;
  this.channelService = app.get('channelService');
  this.online_ = {};
};

var splitRid = function(rid) {
  var parts = rid.split(',');
  return {id: parts.shift(), items: parts.filter(function(item) { return item.length > 0; })};
};

ChatRemote.prototype.members_ = function(rid) {
  var channel = this.channelService.getChannel(rid, false);
  return channel ? channel.getMembers() : [];
};

ChatRemote.prototype.online = function(username, sid, cb) {
  this.online_[username] = sid;
  cb();
};

ChatRemote.prototype.enter = function(username, sid, rid, cb) {
  this.online_[username] = sid;
  var channel = this.channelService.getChannel(rid, true);
  if (channel.getMembers().indexOf(username) < 0) channel.add(username, sid);
  channel.pushMessage('onAdd', {route: 'onAdd', rid: rid, user: username});
  cb(null, {type: 'users', users: channel.getMembers()});
};

ChatRemote.prototype.leaveOne_ = function(username, rid) {
  var channel = this.channelService.getChannel(rid, false);
  if (!channel || channel.getMembers().indexOf(username) < 0) return;
  var sid = channel.getMember(username).sid;
  channel.pushMessage('onLeave', {route: 'onLeave', rid: rid, user: username});
  channel.leave(username, sid);
  if (channel.getMembers().length === 0) channel.destroy();
};

ChatRemote.prototype.leave = function(username, rid, cb) {
  this.leaveOne_(username, rid);
  cb(null, {});
};

ChatRemote.prototype.roomsOf_ = function(username) {
  var self = this;
  return Object.keys(this.channelService.channels).filter(function(rid) {
    return self.members_(rid).indexOf(username) >= 0;
  });
};

ChatRemote.prototype.logOut = function(username, cb) {
  var self = this;
  this.roomsOf_(username).forEach(function(rid) { self.leaveOne_(username, rid); });
  cb(null, {});
};

ChatRemote.prototype.gone = function(username, cb) {
  var self = this;
  this.roomsOf_(username).forEach(function(rid) { self.leaveOne_(username, rid); });
  delete this.online_[username];
  cb();
};

ChatRemote.prototype.ask = function(rid, cb) {
  var self = this;
  var asked = splitRid(rid);
  var results = asked.items.map(function(room) { return room + ',' + (self.members_(room).length > 0 ? '1' : '0'); });
  cb(null, {type: 'askResults', id: asked.id, askResults: results.join('#')});
};

ChatRemote.prototype.searchPeer = function(rid, cb) {
  var self = this;
  var asked = splitRid(rid);
  var results = asked.items.map(function(user) { return user + ',' + (self.online_[user] ? '1' : '0'); });
  cb(null, {type: 'searchPeer', id: asked.id, searchPeer: results.join('#')});
};

ChatRemote.prototype.invite = function(username, rid, cb) {
  var sid = this.online_[username];
  if (sid) {
    this.channelService.pushMessageByUids('onInvite', {target: username, rid: rid}, [{uid: username, sid: sid}]);
  }
  cb(null, {});
};
