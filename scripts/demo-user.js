// The demo's user, for scripts/run.sh: once the page has detected the demo
// scenario's terminals, names them, makes Mesa the MASTER of both families
// and the others its SLAVEs (Ana x1, Bia x2, Caio x0,5, so the copies show
// the scaling), and presses "ATIVAR CÓPIA", as a user would before the
// master starts trading. Injected into the page by
// the program when VELTRANO_DEMO_USER names this file (off Windows only).
(function () {
  'use strict';
  var MASTER = 'Mesa';
  var MULTIPLIERS = { Ana: '1', Bia: '2', Caio: '0,5' };
  var done = false;

  // A slave's multiplier, by the name in its window title ("ProfitPro - Bia").
  function multiplierOf(card) {
    var title = String(card.title || card.alias || '');
    for (var name in MULTIPLIERS) {
      if (title.indexOf(name) >= 0) return MULTIPLIERS[name];
    }
    return '1';
  }

  function cardsOf(state) {
    return [].concat(state.masters || [], state.slaves || [], state.others || []);
  }

  function setUp(api) {
    return api.get_state().then(function (answer) {
      var state = answer && answer.state ? answer.state : answer;
      var cards = cardsOf(state || {});
      if (cards.length < 2) return false;
      var steps = Promise.resolve();
      cards.forEach(function (card) {
        var name = String(card.titular || card.alias || card.pid);
        var master = /Mesa/.test(String(card.window_title || card.title || card.executable || name));
        var multiplier = multiplierOf(card);
        var patch = master
          ? { alias: MASTER, roles: { WIN: 'MASTER', WDO: 'MASTER' } }
          : { roles: { WIN: 'SLAVE', WDO: 'SLAVE' }, sources: { WIN: MASTER, WDO: MASTER },
              multipliers: { WIN: multiplier, WDO: multiplier } };
        steps = steps.then(function () { return api.update_card(card.pid, patch); });
      });
      return steps.then(function () { return true; });
    });
  }

  function tick() {
    if (done || !window.veltrano) return;
    var button = document.getElementById('toggle-copy');
    if (!button || button.disabled) return;
    done = true;
    setUp(window.veltrano).then(function (ready) {
      if (!ready) { done = false; return; }
      button.click();
    }, function () { done = false; });
  }

  setInterval(tick, 1000);
})();
