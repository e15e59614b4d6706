'use strict';
// An update server that takes the connection and never answers: the check
// runs aside, the page keeps polling and a card edit goes through meanwhile;
// the check's failure arrives when the client gives up. Leaves a screenshot.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const h = require('./harness');

let browser;

before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

test('a check against a server that never answers holds up neither the polls nor a card edit', async (t) => {
  const sockets = [];
  const silent = net.createServer((socket) => { sockets.push(socket); });
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const port = silent.address().port;

  const data = h.demoDataFolder();
  const program = h.startProgram(data, ['--update-url', 'https://127.0.0.1:' + port]);
  const calls = [];
  const opened = await h.openPage(browser, program, { before: (method) => { calls.push(method); } });
  const { page } = opened;
  t.after(async () => {
    await opened.context.close();
    await program.close();
    for (const socket of sockets) socket.destroy();
    silent.close();
    fs.rmSync(data, { recursive: true, force: true });
  });

  await page.getByTestId('check-updates').click();
  await page.waitForFunction(() => document.getElementById('check-updates').textContent === 'Verificando…');
  const polled = () => calls.filter((m) => m === 'get_state' || m === 'refresh_telemetry').length;
  const pollsAtStart = polled();

  const alias = page.getByTestId('card-5300-alias');
  await alias.fill('Bia Nova');
  await alias.press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-testid="card-5300-alias"]').value === 'Bia Nova' &&
    document.getElementById('check-updates').textContent === 'Verificando…');
  const { state } = await program.method('get_state');
  assert.equal(state.updater.checking, true, 'the check is still waiting for the server');
  assert.equal(state.slaves.find((c) => c.pid === 5300).alias, 'Bia Nova');
  await page.waitForTimeout(2500);
  assert.ok(polled() >= pollsAtStart + 2, 'the page went on polling during the check');
  await h.screenshot(page, 'web-update-wait');

  // The client gives up; its failure is the check's answer.
  await page.waitForFunction(() => Array.from(document.querySelectorAll('[data-testid="notice"]'))
    .some((n) => n.textContent.includes('Falha ao verificar atualizações: ')), null, { timeout: 20000 });
  // The next poll shows the check over (a later command's answer was drawn after the check's).
  await page.waitForFunction(() => document.getElementById('check-updates').textContent === 'Verificar atualizações');
});
