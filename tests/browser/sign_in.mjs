// Signs in through the identity provider's form in headless Chromium and
// writes what the browser saw of the callback page to a JSON file.
//
//   node sign_in.mjs URL LOGIN PASSWORD OUT.json
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [url, login, password, out] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'orvanta-chromium-'));
const result = { console: [], errors: [] };
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORVANTA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    ignoreHTTPSErrors: true,  // the browser is not what a TLS test checks
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] ?? await context.newPage();
  page.on('console', (m) => result.console.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => result.errors.push(String(e)));
  let callback = null;
  page.on('response', (r) => {
    if (new URL(r.url()).pathname === '/callback') callback = r;
  });
  await page.goto(url);
  result.form = (await page.locator('input[name=password]').count()) > 0;
  if (result.form) {
    await page.fill('input[name=username]', login);
    await page.fill('input[name=password]', password);
    await Promise.all([
      page.waitForURL(/\/callback\?/, { timeout: 60000 }),
      page.click('button[type=submit]'),
    ]);
  }
  await page.waitForLoadState('load');
  result.url = page.url();
  result.title = await page.title();
  if (callback) {
    result.status = callback.status();
    result.headers = await callback.allHeaders();
  }
  result.heading = await page.locator('h1').innerText();
  result.fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].map((f) => `${f.family} ${f.weight} ${f.status}`);
  });
  result.font = await page.evaluate(() => getComputedStyle(document.querySelector('h1')).fontFamily);
  await page.screenshot({ path: out.replace(/\.json$/, '.png') });
} catch (e) {
  result.errors.push(String(e));
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
  writeFileSync(out, JSON.stringify(result, null, 2));
}
