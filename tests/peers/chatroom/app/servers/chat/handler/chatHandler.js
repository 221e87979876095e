// A room line: pushed as "onChat" to every member of the room, the sender too.
module.exports = function(app) {
  return new Handler(app);
};

var Handler = function(app) {
  this.app = app;
};

var text = function(value) {
  return typeof value === 'string' ? value : '';
};

Handler.prototype.send = function(msg, session, next) {
  var rid = text(msg.rid);
  var channel = this.app.get('channelService').getChannel(rid, false);
  var line = {from: text(msg.from), route: 'onChat', msg: text(msg.content), target: text(msg.target) || '*', rid: rid};
  if (channel) channel.pushMessage('onChat', line);
  next(null, {route: 'onChat'});
};
