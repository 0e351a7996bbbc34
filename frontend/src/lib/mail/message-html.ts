// Mail HTML is written by strangers. It is shown in a sandboxed frame without scripts, and
// before that it is cleaned here in an inert document (DOMParser runs nothing and loads
// nothing): active content goes, links open outside the app, and remote resources stay unloaded
// until the user allows them. The frame's own Content-Security-Policy is the second wall, so a
// trick that slips past the cleaning still cannot run or fetch anything.

export interface HtmlOptions {
  /** Remote images and styles may load (the user allowed it, or the account always does). */
  allowRemote: boolean;
  /** 1×1 pixels go and known tracking parameters are stripped from every address. */
  blockTracking: boolean;
  /** The app is dark: mail that sets no colours of its own is shown light on dark. */
  dark?: boolean;
}

export interface PreparedHtml {
  srcdoc: string;
  /** Remote resources the message asks for (after tracking pixels were dropped). */
  remoteCount: number;
  /** Tracking pixels removed. */
  trackersRemoved: number;
  /** Shown light on dark (the app is dark and the mail chose no colours). */
  dark: boolean;
}

/** The frame's sandbox: no scripts, no forms, no same origin; links may open a new browsing context. */
export const kFrameSandbox = 'allow-popups allow-popups-to-escape-sandbox';

const kTrackingParams = new Set([
  'utm_source', 'utm_medium', 'utm_campaign', 'utm_term', 'utm_content', 'utm_id', 'utm_name',
  'fbclid', 'gclid', 'dclid', 'gbraid', 'wbraid', 'msclkid', 'yclid', 'igshid', 'twclid',
  'mc_cid', 'mc_eid', '_hsenc', '_hsmi', 'mkt_tok', 'oly_anon_id', 'oly_enc_id', 'vero_id',
  'ck_subscriber_id', '__s', 'ml_subscriber', 'ml_subscriber_hash',
]);

// Elements that run code, embed other documents, submit data or change how the page loads.
const kRemovedElements = 'script, iframe, frame, frameset, object, embed, applet, base, meta, link, portal, template, set, animate';
// Attributes that name a resource the browser fetches by itself.
const kResourceAttributes = ['src', 'srcset', 'poster', 'background', 'href', 'xlink:href', 'data', 'lowsrc', 'dynsrc'];
const kLinkSchemes = new Set(['http:', 'https:', 'mailto:']);

const isRemote = (url: string): boolean => /^\s*(https?:)?\/\//i.test(url);
const isSafeInline = (url: string): boolean => /^\s*(data:image\/(png|gif|jpe?g|webp|bmp);|cid:|#)/i.test(url);

/** Removes known tracking parameters from an http(s) address; anything else comes back as it was. */
export function stripTrackingParams(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return url;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return url;
  const keys = [...parsed.searchParams.keys()];
  const drop = keys.filter((k) => kTrackingParams.has(k.toLowerCase()));
  if (drop.length === 0) return url;
  for (const k of drop) parsed.searchParams.delete(k);
  return parsed.toString();
}

function linkScheme(href: string): string | null {
  try {
    return new URL(href.trim()).protocol;
  } catch {
    return null;
  }
}

function isTrackingPixel(el: Element): boolean {
  if (el.localName !== 'img') return false;
  const dim = (name: 'width' | 'height') => {
    const attr = el.getAttribute(name);
    const style = (el.getAttribute('style') ?? '').match(new RegExp(`(?:^|;)\\s*${name}\\s*:\\s*(\\d+(?:\\.\\d+)?)px`, 'i'));
    const value = attr ?? style?.[1];
    return value === undefined || value === null ? null : parseFloat(value);
  };
  const w = dim('width');
  const h = dim('height');
  return w !== null && h !== null && w <= 1 && h <= 1;
}

// url(...) in CSS text: counted, and neutralised while remote content is blocked.
const kCssUrl = /url\(\s*(['"]?)([^'")]*)\1\s*\)/gi;
const kCssImport = /@import\s+[^;]+;?/gi;

function cleanCss(css: string, allowRemote: boolean, count: () => void): string {
  let out = css.replace(kCssImport, (rule) => {
    count();
    return allowRemote ? rule : '';
  });
  out = out.replace(kCssUrl, (whole, _q: string, url: string) => {
    if (isSafeInline(url)) return whole;
    if (isRemote(url)) count();
    return allowRemote && isRemote(url) ? whole : 'none';
  });
  // Old engines ran script from CSS; nothing current does, but such text has no place here.
  return out.replace(/expression\s*\(|javascript:|behavior\s*:/gi, '');
}

function contentSecurityPolicy(allowRemote: boolean): string {
  const remote = allowRemote ? ' https: http:' : '';
  return [
    "default-src 'none'",
    "script-src 'none'",
    "style-src 'unsafe-inline'" + remote,
    'img-src data: cid:' + remote,
    'font-src data:' + remote,
    'media-src data:' + remote,
    "frame-src 'none'",
    "child-src 'none'",
    "object-src 'none'",
    "connect-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
  ].join('; ');
}

const kBaseStyle =
  'html{color-scheme:light}body{margin:0;padding:16px 20px;font:15px/1.5 system-ui,-apple-system,sans-serif;' +
  'overflow-wrap:anywhere}img{max-width:100%;height:auto}' +
  // A body's own bgcolor and text attributes lose to any style rule: ours step aside for them.
  'body:not([text]){color:#1f2328}body:not([bgcolor]){background:#fff}' +
  'pre{white-space:pre-wrap}blockquote{margin:0 0 0 .5em;padding-left:.75em;border-left:3px solid #d0d7de}';

// Only for mail that chose no colours: its text is ours to colour. Links and quotes keep enough
// contrast on the dark canvas; images are left as they are.
const kDarkStyle =
  'html{color-scheme:dark}body:not([text]){color:#e3e6ea}body:not([bgcolor]){background:#1b1d21}a{color:#8cb4ff}a:visited{color:#c4a7ff}' +
  'blockquote{border-left-color:#4a5260;color:#c3c8cf}hr{border-color:#4a5260}';

// A colour chosen by the mail, as an attribute or in CSS: then its own design is shown as it is.
const kColourAttributes = ['bgcolor', 'color', 'text', 'link', 'vlink', 'alink', 'background'];
const kCssColour = /(^|[\s;{])(color|background(-color|-image)?)\s*:/i;

/** Whether the mail sets any colour of its own (text, background or a background image). */
export function setsOwnColours(doc: Document): boolean {
  for (const el of doc.querySelectorAll('*')) {
    if (kColourAttributes.some((a) => el.hasAttribute(a))) return true;
    const style = el.getAttribute('style');
    if (style && kCssColour.test(style)) return true;
  }
  return [...doc.querySelectorAll('style')].some((st) => kCssColour.test(st.textContent ?? ''));
}

// Attributes of the mail's <body> that carry its look; everything else on it is dropped.
const kBodyAttributes = new Set(['bgcolor', 'text', 'link', 'vlink', 'alink', 'style', 'class', 'dir', 'lang']);

const escapeAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

export function prepareMessageHtml(html: string, opts: HtmlOptions): PreparedHtml {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  // Judged before cleaning: blocked background images still show the mail has a design.
  const dark = !!opts.dark && !setsOwnColours(doc);
  let remoteCount = 0;
  let trackersRemoved = 0;
  const countRemote = () => remoteCount++;

  for (const el of [...doc.querySelectorAll(kRemovedElements)]) el.remove();
  // Forms stay readable as text but can never be sent.
  for (const form of [...doc.querySelectorAll('form')]) form.replaceWith(...form.childNodes);

  for (const el of [...doc.querySelectorAll('*')]) {
    if (opts.blockTracking && isTrackingPixel(el)) {
      el.remove();
      trackersRemoved++;
      continue;
    }
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on') || name === 'formaction' || name === 'action' || name === 'ping' || name === 'http-equiv') {
        el.removeAttribute(attr.name);
      }
    }
    const isLink = (el.localName === 'a' || el.localName === 'area') && el.hasAttribute('href');
    if (isLink) {
      const href = el.getAttribute('href') ?? '';
      const scheme = linkScheme(href);
      if (href.trim().startsWith('#')) {
        // An anchor within the message.
      } else if (scheme && kLinkSchemes.has(scheme)) {
        el.setAttribute('href', opts.blockTracking ? stripTrackingParams(href) : href);
        el.setAttribute('target', '_blank');
        el.setAttribute('rel', 'noopener noreferrer');
      } else {
        el.removeAttribute('href');
      }
    }
    for (const name of kResourceAttributes) {
      if (isLink && name === 'href') continue;
      const value = el.getAttribute(name);
      if (value === null) continue;
      if (name === 'srcset') {
        if (/(^|,)\s*(https?:)?\/\//i.test(value)) {
          countRemote();
          if (!opts.allowRemote) el.removeAttribute(name);
        }
        continue;
      }
      if (isSafeInline(value)) continue;
      if (isRemote(value)) {
        countRemote();
        if (opts.allowRemote) {
          if (opts.blockTracking) el.setAttribute(name, stripTrackingParams(value));
          continue;
        }
        el.setAttribute(`data-blocked-${name.replace(':', '-')}`, value);
      }
      // Blocked, or an address of another kind (javascript:, data:text/html, file:...).
      el.removeAttribute(name);
    }
    const style = el.getAttribute('style');
    if (style) el.setAttribute('style', cleanCss(style, opts.allowRemote, countRemote));
  }
  for (const style of doc.querySelectorAll('style')) {
    style.textContent = cleanCss(style.textContent ?? '', opts.allowRemote, countRemote);
  }

  const head =
    `<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${escapeAttr(contentSecurityPolicy(opts.allowRemote))}">` +
    `<meta name="referrer" content="no-referrer"><style>${kBaseStyle}${dark ? kDarkStyle : ''}</style>`;
  const body = doc.body ? doc.body.innerHTML : '';
  // The body's own colours (bgcolor, text...) belong to the design; they were cleaned above.
  const bodyAttrs = doc.body
    ? [...doc.body.attributes]
        .filter((a) => kBodyAttributes.has(a.name.toLowerCase()))
        .map((a) => ` ${a.name.toLowerCase()}="${escapeAttr(a.value)}"`)
        .join('')
    : '';
  const styles = [...doc.head.querySelectorAll('style')].map((s) => s.outerHTML).join('');
  return {
    srcdoc: `<!doctype html><html><head>${head}${styles}</head><body${bodyAttrs}>${body}</body></html>`,
    remoteCount,
    trackersRemoved,
    dark,
  };
}

/** A plain-text body as a document for the same frame: escaped, links left as text. */
export function plainTextDocument(text: string, dark = false): string {
  const escaped = text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const head =
    `<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${escapeAttr(contentSecurityPolicy(false))}">` +
    `<style>${kBaseStyle}${dark ? kDarkStyle : ''}body{white-space:pre-wrap}</style>`;
  return `<!doctype html><html><head>${head}</head><body>${escaped}</body></html>`;
}
