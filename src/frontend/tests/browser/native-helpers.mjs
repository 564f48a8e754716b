// A recording fake of the app shell's invoke function for the mobile runtime, installed before
// the page's scripts run. Every call lands in `window.__invokes` as {cmd, args, at}; answers
// come from `window.__invokeAnswers[cmd]` (a value, or a function of the args), else {}.
// Object URLs revoked by the page are listed in `window.__revokedUrls`.

export function fakeInvokeScript(answers = {}) {
  return `(() => {
    window.__invokes = [];
    window.__revokedUrls = [];
    window.__invokeAnswers = ${JSON.stringify(answers)};
    const revoke = URL.revokeObjectURL.bind(URL);
    URL.revokeObjectURL = (url) => { window.__revokedUrls.push(url); revoke(url); };
    const prefix = 'plugin:quillbeat-mobile|';
    async function invoke(cmd, args) {
      const name = String(cmd).startsWith(prefix) ? String(cmd).slice(prefix.length) : String(cmd);
      window.__invokes.push({ cmd: name, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), at: Date.now() });
      const answer = window.__invokeAnswers[name];
      if (answer && answer.__reject) throw answer.__reject;
      return typeof answer === 'function' ? answer(args) : (answer ?? {});
    }
    Object.defineProperty(window, 'quillbeatShell', { value: Object.freeze({ invoke, core: Object.freeze({ invoke }) }) });
  })();`;
}

export const invokes = (page, cmd) => page.evaluate((c) => window.__invokes.filter((i) => !c || i.cmd === c), cmd);
export const clearInvokes = (page) => page.evaluate(() => { window.__invokes.length = 0; });
