// ---- Page helpers ----
// Loaded before every other page module: the one sender to the program, the one HTML escape and
// the one by-name caller the modules share.

// Posts a command to the program.
function pagePost(cmd) {
  try {
    window.chrome.webview.postMessage(cmd);
  } catch (e) {
    console.error('pagePost ' + cmd + ': ' + e);
  }
}
// A script fault in the program's own browser goes to the program's log: nobody reads that
// browser's console. A page caught in an error loop must neither fill the log nor hold the
// program's window thread back from the operator's keys: the first pageErrorBurst faults of
// every pageErrorWindowMs are reported one by one, the rest counted and reported as one line
// when the window is over.
var pageErrorBurst = 10;
var pageErrorWindowMs = 5000;
var pageErrorWindowStart = -Infinity;
var pageErrorsInWindow = 0;
var pageErrorsSkipped = 0;
var pageErrorSummaryTimer = null;
function pageErrorSummary() {
  pageErrorSummaryTimer = null;
  if (!pageErrorsSkipped) return;
  pagePost('DBG:PAGE_ERROR 오류 ' + pageErrorsSkipped + '건 더 (' + (pageErrorWindowMs / 1000) + '초에 ' +
           pageErrorBurst + '건까지만 기록)');
  pageErrorsSkipped = 0;
}
function pageReportError(text) {
  var now = Date.now();
  if (now - pageErrorWindowStart >= pageErrorWindowMs) {
    pageErrorWindowStart = now;
    pageErrorsInWindow = 0;
  }
  if (pageErrorsInWindow < pageErrorBurst) {
    pageErrorsInWindow++;
    pagePost('DBG:PAGE_ERROR ' + text);
    return;
  }
  pageErrorsSkipped++;
  if (pageErrorSummaryTimer === null) {
    pageErrorSummaryTimer = setTimeout(pageErrorSummary, Math.max(0, pageErrorWindowStart + pageErrorWindowMs - now));
  }
}
if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('error', function (e) {
    pageReportError('@' + (e.lineno || 0) + ':' + (e.colno || 0) + ' ' + (e.message || String(e.error)));
  });
  window.addEventListener('unhandledrejection', function (e) {
    pageReportError('(promise) ' + (e.reason && e.reason.message ? e.reason.message : String(e.reason)));
  });
}
// Text for HTML: every catalogue text, typed name and program text goes through here before it is
// drawn.
function htmlEsc(t) {
  return String(t == null ? '' : t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}
function pageEl(id) {
  return typeof document !== 'undefined' ? document.getElementById(id) : null;
}
// A page function by name, for callers whose callee is chosen at run time. A name that is not
// defined is a fault of the page: it is written to the console with the name, and the caller
// goes on without it.
function pageFn(name) {
  var fn = window[name];
  if (typeof fn === 'function') return fn;
  console.error('page function missing: ' + name);
  return null;
}
function pageCall(name) {
  var fn = pageFn(name);
  return fn ? fn.apply(null, Array.prototype.slice.call(arguments, 1)) : undefined;
}
function strField(v) {
  return v == null ? '' : String(v);
}

// ---- Alerts ----
// The program's and the page's alerts show in a box of the page, not in the browser's dialog:
// Enter, Escape or a click closes it. Like a dialog, the box takes the keys pressed while it is up:
// they do nothing, then or later (their repeats and releases included). A key held from before
// loses its repeats under the box, but its release, under the box or after it, still reaches the
// page, which finishes its gesture (right Shift, the volume save). A second alert waits for the
// first. An alert of the program comes with its number: the program shows it again on a page that
// loads before the operator has closed it, so the page tells the program when it is closed, and
// does not show one it already shows or holds. A dialog of the program (an open-file dialog or a
// question, which owns the page's window until it closes) takes the page's keys the same way while
// it is open, and its pointer input too (below).
var pageAlertWaiting = [];  // { text, num } of the alerts after the one shown
var pageAlertShownNum = null;  // the program's number of the alert shown, null for the page's own
var pageAlertTaken = {};  // codes of the keys pressed while a box was up and not yet released
var programDialogOpen = false;

function setProgramDialogOpen(on) {
  programDialogOpen = !!on;
}

// The pointer events of a press, from the press to the click.
var pagePointerTypes = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu'];
// While a dialog of the program is open, presses, releases, clicks, menus and the wheel at the page
// do nothing, as at a disabled window; a button pressed meanwhile keeps its release, click and
// menu from the page after the dialog has closed too, and a double click begun with a taken click
// does nothing either.
var programDialogPressed = {};  // buttons pressed while a dialog was open, until their click
var programDialogClickTaken = false;  // the first click of the latest click series was taken
function programDialogPointer(e) {
  var type = e.type, button = e.button;
  var taken = programDialogOpen;
  if (type === 'pointerdown' || type === 'mousedown') {
    if (taken) programDialogPressed[button] = 1;
    else delete programDialogPressed[button];  // one pressed meanwhile and released away from the page
  } else if (type === 'click' || type === 'auxclick') {
    taken = taken || programDialogPressed[button] === 1;
    delete programDialogPressed[button];
    if (type === 'click' && !(e.detail > 1)) programDialogClickTaken = taken;
  } else if (type === 'dblclick') {
    taken = taken || programDialogClickTaken;
  } else if (type !== 'wheel') {
    taken = taken || programDialogPressed[button] === 1;
  }
  if (!taken) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

function pageAlertShown() {
  var box = pageEl('page-alert');
  return !!box && box.style.display !== 'none';
}
function pageAlert(text, num) {
  text = text == null ? '' : String(text);
  num = typeof num === 'number' ? num : null;
  if (num !== null && ((pageAlertShown() && pageAlertShownNum === num) ||
                       pageAlertWaiting.some(function (w) { return w.num === num; }))) return;
  if (pageAlertShown()) { pageAlertWaiting.push({ text: text, num: num }); return; }
  var box = pageEl('page-alert');
  if (!box) {
    box = document.createElement('div');
    box.id = 'page-alert';
    box.style.cssText = 'display:none; position:fixed; inset:0; z-index:2147483000; background:rgba(0,0,0,0.45); align-items:center; justify-content:center;';
    box.innerHTML = '<div style="min-width:340px; max-width:min(720px,92vw); max-height:80vh; overflow:auto; background:#1f2328; color:#eee; border:2px solid #f39c12; border-radius:12px; padding:20px 24px; font-size:18px; box-shadow:0 10px 40px rgba(0,0,0,0.6);">' +
      '<div id="page-alert-text" style="white-space:pre-wrap; line-height:1.5;"></div>' +
      '<div style="text-align:right; margin-top:16px;"><button id="page-alert-ok" style="padding:8px 22px; font-size:16px; font-weight:bold; border:none; border-radius:8px; cursor:pointer; color:#222; background:linear-gradient(180deg,#ffc266,#f39c12);">확인 (Enter)</button></div></div>';
    box.addEventListener('click', pageAlertClose);
    document.body.appendChild(box);
  }
  pageEl('page-alert-text').textContent = text;
  box.style.display = 'flex';
  pageAlertShownNum = num;
}
function pageAlertClose() {
  var box = pageEl('page-alert');
  if (box) box.style.display = 'none';
  var num = pageAlertShownNum;
  pageAlertShownNum = null;
  if (num !== null) pagePost('ALERT_CLOSED:' + num);
  if (pageAlertWaiting.length) {
    var next = pageAlertWaiting.shift();
    pageAlert(next.text, next.num);
  }
}
function pageAlertKey(e) {
  var id = e.code || e.key;
  var taken = Object.prototype.hasOwnProperty.call(pageAlertTaken, id);
  if (e.type === 'keyup') {
    if (!taken) return;  // held from before the box: its release finishes its gesture
    delete pageAlertTaken[id];
  } else if (!taken) {
    if (!pageAlertShown() && !programDialogOpen) return;
    if (!e.repeat) {  // a repeat not taken is of a key held from before the box: not taken
      pageAlertTaken[id] = 1;
      if (!programDialogOpen && (e.key === 'Enter' || e.key === 'Escape')) pageAlertClose();
    }
  }
  e.preventDefault();
  e.stopImmediatePropagation();
}
if (typeof window.addEventListener === 'function' && typeof document !== 'undefined' && typeof KeyboardEvent !== 'undefined') {
  window.alert = pageAlert;
  window.addEventListener('keydown', pageAlertKey, true);
  window.addEventListener('keyup', pageAlertKey, true);
  pagePointerTypes.forEach(function (type) { window.addEventListener(type, programDialogPointer, true); });
  window.addEventListener('wheel', programDialogPointer, { capture: true, passive: false });
  window.addEventListener('blur', function () { pageAlertTaken = {}; });  // their releases go elsewhere
}
