// Steps that several browser tests share: adding the suite's mailbox through the set-up form, and
// switching the theme the way a user does.

const kWait = { timeout: 20_000 }; // bounds a failure only

/** Fills the set-up form for the servers' mailbox, adds it and waits for the synced inbox. */
export async function addAccountThroughForm(page, info) {
  await page.getByRole('heading', { name: 'Add an account' }).waitFor(kWait);
  await page.getByLabel('E-mail address').fill(`${info.user}@nimbra.test`);
  await page.getByLabel('Password').fill(info.password);
  await page.getByLabel('Password').focus(); // the address field's blur starts the provider look-up
  const imapHost = page.locator('input[name=imapHost]');
  for (let i = 0; i < 100 && !(await imapHost.isVisible()); i++) {
    const toggle = page.getByRole('button', { name: /server settings/i });
    if ((await toggle.count()) && (await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
    await new Promise((r) => setTimeout(r, 200));
  }
  await imapHost.fill(info.host);
  await page.locator('input[name=imapPort]').fill(String(info.imapsPort));
  await page.locator('select[name=imapSecurity]').selectOption('ssl');
  await page.locator('input[name=smtpHost]').fill(info.host);
  await page.locator('input[name=smtpPort]').fill(String(info.smtpTlsPort));
  await page.locator('select[name=smtpSecurity]').selectOption('ssl');
  await page.getByLabel('User name (if not the address)').fill(info.user);
  await page.getByRole('button', { name: 'Add account' }).click();
  await page.getByRole('heading', { name: 'Inbox', level: 1 }).waitFor(kWait);
}

/** Switches to `theme` ('light' or 'dark') as a user would. */
export async function useTheme(page, theme) {
  const isDark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
  if ((await isDark()) === (theme === 'dark')) return;
  // Through the command palette, whose toggle names the theme it switches to.
  await page.keyboard.press('Control+K');
  const input = page.getByRole('combobox', { name: 'Command palette' });
  await input.waitFor(kWait);
  await input.fill(theme === 'dark' ? 'Switch to dark mode' : 'Switch to light mode');
  await page.locator('#palette-list').getByRole('option').first().waitFor(kWait);
  await input.press('Enter');
  await input.waitFor({ state: 'detached', ...kWait });
  await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, theme === 'dark');
}
