// The room requests a client makes. Room state lives on the chat server; every handler here binds the
// session to the user name it carries (invite names someone else) and asks the chat server.
module.exports = function(app) {
  return new Handler(app);
};

var Handler = function(app) {
  this.app = app;
};

var text = function(value) {
  return typeof value === 'string' ? value : '';
};

// The first user name a session gives is its identity for pushes and for the online query.
var bindSession = function(app, session, username, cb) {
  if (!username || session.uid) {
    cb();
    return;
  }
  session.bind(username, function(err) {
    if (err) {
      cb();
      return;
    }
    session.on('closed', function(closed) {
      if (!closed || !closed.uid) return;
      app.rpc.chat.chatRemote.gone(closed, closed.uid, function() {});
    });
    app.rpc.chat.chatRemote.online(session, username, app.get('serverId'), function() { cb(); });
  });
};

var withUser = function(self, msg, session, next, work) {
  bindSession(self.app, session, text(msg.username), function() {
    work(function(err, reply) {
      next(null, reply || {});
    });
  });
};

Handler.prototype.enter = function(msg, session, next) {
  var self = this;
  var rid = text(msg.rid);
  withUser(this, msg, session, next, function(done) {
    self.app.rpc.chat.chatRemote.enter(session, text(msg.username), self.app.get('serverId'), rid, done);
  });
};

Handler.prototype.leave = function(msg, session, next) {
  var self = this;
  if (text(msg.rid).indexOf('kick:') === 0) {
    // Test hook: the server kicks this very session.
    next(null, {});
    setImmediate(function() {
      self.app.get('sessionService').kickBySessionId(session.id, 'kicked by the test', function() {});
    });
    return;
  }
  if (text(msg.rid).indexOf('silence:') === 0) {
    // Test hook: the server keeps this session open but sends it nothing more, heartbeats included.
    var held = self.app.get('sessionService').get(session.id);
    var socket = held && held.__socket__;
    if (socket) {
      socket.sendRaw = socket.send = socket.sendBatch = socket.sendForce = function() {};
    }
    next(null, {});
    return;
  }
  withUser(this, msg, session, next, function(done) {
    self.app.rpc.chat.chatRemote.leave(session, text(msg.username), text(msg.rid), done);
  });
};

Handler.prototype.logOut = function(msg, session, next) {
  var self = this;
  withUser(this, msg, session, next, function(done) {
    self.app.rpc.chat.chatRemote.logOut(session, text(msg.username), done);
  });
};

Handler.prototype.ask = function(msg, session, next) {
  var self = this;
  withUser(this, msg, session, next, function(done) {
    self.app.rpc.chat.chatRemote.ask(session, text(msg.rid), done);
  });
};

Handler.prototype.searchPeer = function(msg, session, next) {
  var self = this;
  withUser(this, msg, session, next, function(done) {
    self.app.rpc.chat.chatRemote.searchPeer(session, text(msg.rid), done);
  });
};

Handler.prototype.invite = function(msg, session, next) {
  var self = this;
  // "username" is the invited user here, not the sender.
  self.app.rpc.chat.chatRemote.invite(session, text(msg.username), text(msg.rid), function(err, reply) {
    next(null, reply || {});
  });
};
