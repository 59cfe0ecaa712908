// The status endpoint's dashboard: shows the account list as the window does. The runner pushes
// the list over a WebSocket (/live: the whole list, then the rows that changed, at most once a
// second); while that is not to be had the page reads /accounts.json and /metrics every few
// seconds and tries the socket again now and then. Every text from the game or the settings goes
// into the page as text (textContent), never as markup.
'use strict';

(() => {
  const REFRESH_MS = 3000;
  const LIVE_RETRY_MS = 15000;
  const REQUEST_MS = 8000;
  const ROW_HEIGHT = 22;
  const TOKEN_KEY = 'tavrel-status-token';
  const GREEN = '#b4eeb4';
  const PINK = '#ffe1ff';
  const WHITE = '#ffffff';

  const $ = (id) => document.getElementById(id);
  const el = (tag, cls, text) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  };

  const pad = (n) => String(n).padStart(2, '0');
  const clock = (seconds) => {
    if (!seconds) return '';
    const d = new Date(seconds * 1000);
    return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  };
  const dateTime = (seconds) => {
    if (!seconds) return '';
    const d = new Date(seconds * 1000);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${clock(seconds)}`;
  };
  const duration = (seconds) => {
    if (!seconds) return '';
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    return h > 0 ? `${h}时${pad(m)}分` : `${m}分${pad(seconds % 60)}秒`;
  };

  // Seconds online as of the newest message: a row that did not change since it came keeps
  // counting from the time of its message.
  const onlineSeconds = (a) => {
    const base = Number(a.online_seconds) || 0;
    return a.state === 'online' && a.online_since && a.seenAt ? base + Math.max(0, state.time - a.seenAt) : base;
  };

  // The chat pacer's wait before the account's next chat post, in seconds.
  const pacerWait = (a) => {
    const v = Number(a.chat_wait_ms);
    return Number.isFinite(v) && v > 0 ? v / 1000 : 0;
  };

  // The row's colour as the window paints it: the runner's own when it reports one.
  const colourOf = (a) => {
    if (typeof a.color === 'string' && /^#[0-9a-f]{6}$/i.test(a.color)) return a.color.toLowerCase();
    if (a.color === null) return WHITE;
    if (a.state === 'online') return GREEN;
    return a.last_failure && a.state === 'offline' ? PINK : WHITE;
  };
  const groupOf = (a) => {
    if (a.state === 'online') return 'online';
    return colourOf(a) === PINK ? 'failed' : 'offline';
  };

  const COLUMNS = [
    { key: 'state', title: '状态', text: (a) => (a.state === 'online' ? '在线' : '离线'), sort: (a) => a.state },
    { key: 'name', title: '账号', text: (a) => a.name, sort: (a) => a.name },
    { key: 'time', title: '操作时间', text: (a) => a.operation_time || '', sort: (a) => a.operation_time || '' },
    { key: 'log', title: '操作日志', text: (a) => a.operation_log || '', sort: (a) => a.operation_log || '' },
    { key: 'since', title: '上线时间', text: (a) => clock(a.online_since), sort: (a) => a.online_since || 0 },
    { key: 'online', title: '在线时长', text: (a) => duration(onlineSeconds(a)), sort: (a) => onlineSeconds(a) },
    {
      key: 'today',
      title: '今日登陆/掉线',
      text: (a) => `${a.logins_today || 0} / ${a.drops_today || 0}`,
      sort: (a) => (a.logins_today || 0) * 1e6 + (a.drops_today || 0),
    },
    {
      key: 'pacer',
      title: '发言等待',
      text: (a) => (pacerWait(a) > 0 ? `${pacerWait(a).toFixed(1)}s` : ''),
      sort: (a) => pacerWait(a),
    },
  ];

  const state = {
    accounts: [],
    time: 0, // the runner's clock at the newest list
    places: new Map(), // account index -> its place in accounts, for the live view's deltas
    shown: [],
    sortKey: null,
    sortDown: false,
    selected: null, // index of the account shown in the detail
    lastOk: 0,
    waitingForToken: false,
    timer: 0,
    live: null, // the WebSocket while it is open or opening
    liveOk: false, // it delivered the list: no polling meanwhile
    liveTimer: 0,
  };

  // ---- the token, kept for this tab only ----
  const token = () => sessionStorage.getItem(TOKEN_KEY) || '';
  const askForToken = (message) => {
    state.waitingForToken = true;
    $('token-form').hidden = false;
    $('token-error').textContent = message;
    $('token').focus();
  };
  $('token-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const value = $('token').value.trim();
    $('token').value = '';
    if (!value) return;
    sessionStorage.setItem(TOKEN_KEY, value);
    $('token-form').hidden = true;
    state.waitingForToken = false;
    openLive();
  });

  const get = async (path) => {
    const headers = {};
    if (token()) headers.Authorization = `Bearer ${token()}`;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), REQUEST_MS);
    try {
      const reply = await fetch(path, { headers, cache: 'no-store', credentials: 'omit', signal: abort.signal });
      if (reply.status === 401) return { unauthorised: true };
      if (!reply.ok) throw new Error(`${path}: HTTP ${reply.status}`);
      return { body: await reply.text() };
    } finally {
      clearTimeout(timer);
    }
  };

  // ---- totals and the pass-duration chart, from /metrics ----
  const parseMetrics = (text) => {
    const values = new Map();
    for (const line of text.split('\n')) {
      if (!line || line.startsWith('#')) continue;
      const space = line.lastIndexOf(' ');
      if (space < 0) continue;
      values.set(line.slice(0, space), Number(line.slice(space + 1)));
    }
    return values;
  };

  const showTotals = (metrics, accounts) => {
    const m = (name) => (metrics && metrics.has(name) ? metrics.get(name) : undefined);
    const online = accounts.filter((a) => a.state === 'online').length;
    const items = [
      ['账号', m('tavrel_accounts') ?? accounts.length, 'accounts'],
      ['在线', m('tavrel_accounts_online') ?? online, 'online'],
      ['登陆', m('tavrel_logins_total') ?? accounts.reduce((s, a) => s + (a.logins || 0), 0), 'logins'],
      ['掉线', m('tavrel_drops_total') ?? accounts.reduce((s, a) => s + (a.drops || 0), 0), 'drops'],
      ['请求成功', m('tavrel_exchanges_total{result="ok"}'), 'exchanges-ok'],
      ['请求失败', m('tavrel_exchanges_total{result="failed"}'), 'exchanges-failed'],
      ['连接失败', m('tavrel_failures_total{kind="connect"}'), 'failures-connect'],
      ['Cookie 失败', m('tavrel_failures_total{kind="cookie"}'), 'failures-cookie'],
      ['登陆失败', m('tavrel_failures_total{kind="login"}'), 'failures-login'],
      ['掉线次数', m('tavrel_failures_total{kind="drop"}'), 'failures-drop'],
      ['引擎线程', m('tavrel_engine_threads'), 'threads'],
    ];
    const list = $('totals');
    list.replaceChildren();
    for (const [label, value, id] of items) {
      list.append(el('dt', '', label));
      const dd = el('dd', '', value === undefined || Number.isNaN(value) ? '–' : String(value));
      dd.dataset.total = id;
      list.append(dd);
    }

    const bars = $('bars');
    bars.replaceChildren();
    if (!metrics) return;
    const buckets = [];
    for (const [name, value] of metrics) {
      const found = /^tavrel_pass_duration_seconds_bucket\{le="([^"]+)"\}$/.exec(name);
      if (found) buckets.push([found[1], value]);
    }
    buckets.sort((x, y) => (x[0] === '+Inf' ? 1 : y[0] === '+Inf' ? -1 : Number(x[0]) - Number(y[0])));
    // Cumulative counts become the count of each bucket.
    let previous = 0;
    const counts = buckets.map(([le, total]) => {
      const c = total - previous;
      previous = total;
      return [le, c];
    });
    const highest = Math.max(1, ...counts.map((c) => c[1]));
    for (const [le, c] of counts) {
      const bar = el('div', 'bar');
      bar.title = `≤ ${le} s: ${c}`;
      bar.dataset.le = le;
      bar.dataset.count = String(c);
      const fill = el('div', 'fill');
      fill.style.height = `${Math.round((c / highest) * 52)}px`;
      bar.append(el('span', 'count', c > 0 ? String(c) : ''), fill, el('span', 'label', le === '+Inf' ? '∞' : le));
      bars.append(bar);
    }
  };

  // ---- the list: filtered, sorted, and only the rows in view are in the document ----
  const head = $('list-head');
  for (const column of COLUMNS) {
    const cell = el('span', '', column.title);
    cell.dataset.key = column.key;
    cell.addEventListener('click', () => {
      if (state.sortKey === column.key) state.sortDown = !state.sortDown;
      else {
        state.sortKey = column.key;
        state.sortDown = false;
      }
      for (const c of head.children) {
        c.classList.toggle('sorted', c.dataset.key === state.sortKey);
        c.classList.toggle('down', c.dataset.key === state.sortKey && state.sortDown);
      }
      arrange();
    });
    head.append(cell);
  }

  const arrange = () => {
    const needle = $('filter-name').value.trim().toLowerCase();
    const group = $('filter-state').value;
    let shown = state.accounts.filter(
      (a) => (!needle || String(a.name).toLowerCase().includes(needle)) && (!group || groupOf(a) === group),
    );
    const column = COLUMNS.find((c) => c.key === state.sortKey);
    if (column) {
      const keyed = shown.map((a) => [column.sort(a), a]);
      keyed.sort((x, y) => {
        const order = x[0] < y[0] ? -1 : x[0] > y[0] ? 1 : x[1].index - y[1].index;
        return state.sortDown ? -order : order;
      });
      shown = keyed.map((k) => k[1]);
    }
    state.shown = shown;
    $('shown').textContent = `${shown.length} / ${state.accounts.length}`;
    $('spacer').style.height = `${shown.length * ROW_HEIGHT}px`;
    draw();
  };

  const rowPool = [];
  const draw = () => {
    const viewport = $('viewport');
    const first = Math.max(0, Math.floor(viewport.scrollTop / ROW_HEIGHT) - 5);
    const count = Math.ceil(viewport.clientHeight / ROW_HEIGHT) + 10;
    const rows = $('rows');
    rows.style.transform = `translateY(${first * ROW_HEIGHT}px)`;
    const slice = state.shown.slice(first, first + count);
    while (rowPool.length < slice.length) {
      const row = el('div', 'row');
      for (let i = 0; i < COLUMNS.length; ++i) row.append(el('span'));
      rowPool.push(row);
    }
    rows.replaceChildren(...rowPool.slice(0, slice.length));
    slice.forEach((a, i) => {
      const row = rowPool[i];
      row.dataset.index = String(a.index);
      row.style.backgroundColor = colourOf(a);
      row.classList.toggle('selected', a.index === state.selected);
      COLUMNS.forEach((column, k) => {
        const text = String(column.text(a));
        const cell = row.children[k];
        if (cell.textContent !== text) cell.textContent = text;
        cell.title = k === 3 ? text : '';
      });
    });
  };

  $('viewport').addEventListener('scroll', () => requestAnimationFrame(draw), { passive: true });
  window.addEventListener('resize', () => requestAnimationFrame(draw));
  $('filter-name').addEventListener('input', arrange);
  $('filter-state').addEventListener('change', arrange);
  $('rows').addEventListener('click', (event) => {
    const row = event.target.closest('.row');
    if (!row) return;
    state.selected = Number(row.dataset.index);
    draw();
    showDetail();
  });

  // ---- the selected account's last failure, as text ----
  const KINDS = { connect: '连接', cookie: 'Cookie', login: '登陆', drop: '掉线' };
  const showDetail = () => {
    const a = state.accounts.find((x) => x.index === state.selected);
    const detail = $('detail');
    if (!a) {
      detail.hidden = true;
      return;
    }
    detail.hidden = false;
    $('detail-name').textContent = a.name;
    const fields = $('detail-fields');
    fields.replaceChildren();
    const add = (label, value, id) => {
      fields.append(el('dt', '', label));
      const dd = el('dd', '', value);
      dd.dataset.field = id;
      fields.append(dd);
    };
    add('状态', a.state === 'online' ? '在线' : '离线', 'state');
    add('登陆 / 掉线', `${a.logins || 0} / ${a.drops || 0}`, 'counts');
    const f = a.last_failure;
    if (!f) {
      add('最后失败', '无', 'none');
      $('detail-answer').textContent = '';
      $('detail-answer').hidden = true;
      return;
    }
    add('最后失败', String(f.text || ''), 'text');
    add('类型', KINDS[f.kind] || String(f.kind || ''), 'kind');
    add('时间', dateTime(f.time), 'time');
    add('页面', String(f.page || ''), 'page');
    $('detail-answer').hidden = !f.answer;
    $('detail-answer').textContent = String(f.answer || '');
  };

  // ---- changes of the running fleet: the token goes in the header, never a cookie; the browser
  // adds the page's Origin, which the runner checks ----
  const act = async (path, body) => {
    const headers = {};
    if (token()) headers.Authorization = `Bearer ${token()}`;
    try {
      const reply = await fetch(path, { method: 'POST', headers, body, cache: 'no-store', credentials: 'omit' });
      const text = (await reply.text()).trim();
      $('action-result').textContent = reply.ok ? text : `HTTP ${reply.status}: ${text}`;
    } catch (error) {
      $('action-result').textContent = String(error);
    }
    // The socket brings the change by itself.
    if (!state.liveOk) refresh();
  };
  const actOnSelected = (action, ask) => {
    const a = state.accounts.find((x) => x.index === state.selected);
    if (!a) return;
    if (ask && !window.confirm(`${ask} ${a.name}?`)) return;
    act(`/actions/${action}`, `${a.name}\n`);
  };
  $('act-pause').addEventListener('click', () => actOnSelected('pause'));
  $('act-resume').addEventListener('click', () => actOnSelected('resume'));
  $('act-remove').addEventListener('click', () => actOnSelected('remove', '从设置中移除'));
  $('import-file').addEventListener('change', () => {
    const file = $('import-file').files[0];
    $('import-file').value = '';
    // The file's own bytes, as `import` reads a file.
    if (file) act('/actions/import', file);
  });

  // ---- 线路: each connection of the run (direct, each proxy) and the runner choices in force ----
  const showConnections = (doc) => {
    let section = $('lines');
    if (!section) {
      section = el('section');
      section.id = 'lines';
      section.style.gridColumn = '1';
      // A pool of hundreds of proxies scrolls here instead of pushing the list away.
      section.style.maxHeight = '14em';
      section.style.overflowY = 'auto';
      $('controls').before(section);
    }
    // A pushed delta carries the connections but not the choices: those of the last whole list stay.
    if (typeof doc.walks_per_address === 'boolean') state.walksPerAddress = doc.walks_per_address;
    if (typeof doc.failover === 'boolean') state.failover = doc.failover;
    const onOff = (v) => (v === true ? '开' : v === false ? '关' : '–');
    const choices = el(
      'p',
      '',
      `按线路分开轮询：${onOff(state.walksPerAddress)}　线路中断时改用备用线路：${onOff(state.failover)}`,
    );
    choices.id = 'choices';
    choices.style.margin = '0.2em 0';
    const table = el('table');
    table.id = 'connections';
    table.style.borderCollapse = 'collapse';
    table.style.background = WHITE;
    const cell = (tag, text) => {
      const c = el(tag, '', text);
      c.style.cssText = 'border:1px solid #ddd;padding:0.1em 0.5em;text-align:left;unicode-bidi:isolate';
      return c;
    };
    const titles = el('tr');
    for (const title of ['线路', '状态', '成功', '失败', '最后错误']) titles.append(cell('th', title));
    table.append(titles);
    for (const c of Array.isArray(doc.connections) ? doc.connections : []) {
      const row = el('tr');
      row.dataset.connection = String(c.index);
      row.dataset.state = String(c.state);
      if (c.state === 'down') row.style.backgroundColor = PINK;
      const cells = [c.name || String(c.index), c.state === 'down' ? '中断' : '正常', c.answered, c.failed, c.last_error];
      for (const text of cells) row.append(cell('td', text === undefined || text === null ? '' : String(text)));
      table.append(row);
    }
    const title = el('h2', '', '线路');
    title.style.cssText = 'font-size:1em;margin:0';
    section.replaceChildren(title, choices, table);
  };

  // ---- the refresh ----
  const notice = (text) => {
    $('notice').hidden = !text;
    $('notice').textContent = text || '';
  };

  // One list as the runner sent it: the whole list or the rows that changed.
  const show = (doc, metrics) => {
    state.time = Number(doc.time) || Math.floor(Date.now() / 1000);
    state.lastOk = Date.now();
    notice('');
    $('engine').textContent = doc.running ? '引擎运行中' : '引擎未运行';
    $('updated').textContent = `更新于 ${clock(Math.floor(Date.now() / 1000))}`;
    showTotals(metrics, state.accounts);
    arrange();
    showConnections(doc);
    if (state.selected !== null) showDetail();
  };

  const takeAccounts = (doc) => {
    const accounts = Array.isArray(doc.accounts) ? doc.accounts : [];
    for (const a of accounts) a.seenAt = Number(doc.time) || 0;
    return accounts;
  };

  // ---- the live list over the WebSocket; polling while it is not to be had ----
  const applyLive = (message) => {
    const doc = message.snapshot || message.delta;
    if (!doc || typeof doc !== 'object') return;
    if (message.snapshot) {
      state.accounts = takeAccounts(doc);
      state.places = new Map(state.accounts.map((a, i) => [a.index, i]));
    } else {
      for (const a of takeAccounts(doc)) {
        if (!state.places.has(a.index)) {
          state.places.set(a.index, state.accounts.length);
          state.accounts.push(a);
        } else state.accounts[state.places.get(a.index)] = a;
      }
    }
    const totals = message.totals && typeof message.totals === 'object' ? message.totals : {};
    show(doc, new Map(Object.entries(totals).map(([name, value]) => [name, Number(value)])));
  };

  const openLive = () => {
    clearTimeout(state.liveTimer);
    if (state.waitingForToken || state.live) return;
    const url = new URL('/live', location.href);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    let socket;
    try {
      socket = new WebSocket(url.href);
    } catch (error) {
      refresh();
      return;
    }
    state.live = socket;
    // A browser cannot put the token in the upgrade's headers: it is the first message.
    socket.addEventListener('open', () => socket.send(token()));
    socket.addEventListener('message', (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (error) {
        socket.close();
        return;
      }
      if (!state.liveOk) {
        state.liveOk = true;
        clearTimeout(state.timer);
      }
      applyLive(message);
    });
    socket.addEventListener('close', () => {
      if (state.live !== socket) return;
      state.live = null;
      state.liveOk = false;
      // Polling says what went wrong (a refused token, a runner gone) and keeps the list going.
      refresh();
      state.liveTimer = setTimeout(openLive, LIVE_RETRY_MS);
    });
  };

  const refresh = async () => {
    clearTimeout(state.timer);
    if (state.waitingForToken || state.liveOk) return;
    try {
      const [list, metrics] = await Promise.all([get('/accounts.json'), get('/metrics').catch(() => null)]);
      if (list.unauthorised || (metrics && metrics.unauthorised)) {
        const refused = token() !== '';
        sessionStorage.removeItem(TOKEN_KEY);
        askForToken(refused ? 'The token was refused.' : '');
        return;
      }
      const doc = JSON.parse(list.body);
      if (state.liveOk) return;
      state.accounts = takeAccounts(doc);
      show(doc, metrics ? parseMetrics(metrics.body) : null);
    } catch (error) {
      const since = state.lastOk ? `，最后回应于 ${clock(Math.floor(state.lastOk / 1000))}` : '';
      notice(`运行器没有回应 (the runner stopped answering)${since}`);
    } finally {
      if (!state.waitingForToken && !state.liveOk) state.timer = setTimeout(refresh, REFRESH_MS);
    }
  };

  showTotals(null, []);
  arrange();
  openLive();
})();
