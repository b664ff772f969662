// Live values on an object's page: the server's state of the object, from
// its event stream where the server has the change feed, else polled, is
// laid over the rows. A field the user has typed in keeps what they typed,
// and its form the value it showed, so that saving it is told of the change.
"use strict";
(function () {
  var main = document.getElementById("main");
  var status = document.getElementById("status");
  var table = document.getElementById("params");
  if (!main || !table || !main.dataset.src) return;

  function say(text) { status.textContent = text; }

  function rows() { return Array.prototype.slice.call(table.tBodies[0].rows); }

  function apply(state) {
    if (state.error) { say("The database cannot be read now: " + state.error); return; }
    if (state.gone) { say("This object was removed by someone else."); return; }
    var shown = rows(), names = shown.map(function (r) { return r.dataset.param; });
    var now = state.params.map(function (p) { return p[0]; });
    if (names.join("\u0000") !== now.join("\u0000")) {
      shown.forEach(function (r) {
        if (now.indexOf(r.dataset.param) < 0) r.classList.add("removed");
      });
      var added = now.filter(function (n) { return names.indexOf(n) < 0; });
      say("Parameters were " + (added.length ? "added (" + added.join(", ") + ")" : "removed") +
          " by someone else: reload the page to see them all.");
      return;
    }
    state.params.forEach(function (p, i) {
      var row = shown[i], input = row.querySelector("input[name=v]");
      var was = row.querySelector("input[name=was]"), current = hex(p[1]);
      if (row.dataset.seen === undefined) row.dataset.seen = was.value;
      if (row.dataset.seen === current) return;
      row.dataset.seen = current;
      row.classList.add("changed");
      if (input.value === input.defaultValue) {
        input.value = input.defaultValue = p[1];
        was.value = current;
      }
      say(p[0] + " was changed by someone else to \u201c" + p[1] + "\u201d.");
    });
  }

  function hex(text) {
    var bytes = new TextEncoder().encode(text), out = "";
    for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return out;
  }

  function parse(text) {
    try { apply(JSON.parse(text)); } catch (e) { /* a torn reply: the next one follows */ }
  }

  if (main.dataset.live === "events" && window.EventSource) {
    new EventSource(main.dataset.src).onmessage = function (e) { parse(e.data); };
    return;
  }
  function poll() {
    if (document.hidden) { setTimeout(poll, 400); return; }  // a tab out of sight costs the router nothing
    fetch(main.dataset.src, { credentials: "same-origin", cache: "no-store" })
      .then(function (r) { return r.text(); })
      .then(parse, function () {})
      .then(function () { setTimeout(poll, 400); });
  }
  poll();
})();
