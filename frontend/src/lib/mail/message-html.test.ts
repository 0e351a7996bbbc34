// The cleaning of mail HTML before it reaches its frame. The browser test shows the frame itself
// running nothing; these show what the cleaning keeps, drops and counts.
import { describe, expect, it } from 'vitest';
import { plainTextDocument, prepareMessageHtml, stripTrackingParams } from './message-html';

const kHostile = `<html><head>
<meta http-equiv="refresh" content="0;url=http://refresh.example/">
<base href="http://base.example/">
<link rel="stylesheet" href="http://css.example/sheet.css">
<style>body { background: url(http://css.example/bg.png) } @import url(http://css.example/more.css);</style>
<script>alert(1)</script>
</head><body onload="alert(2)">
<p id="t" onclick="alert(3)">text</p>
<img id="remote" src="http://images.example/a.png" width="200" height="100">
<img id="inline" src="data:image/png;base64,AAAA">
<img id="pixel" src="http://tracker.example/o.gif?utm_source=x" width="1" height="1">
<a id="js" href="javascript:alert(4)">js</a>
<a id="data" href="data:text/html,<script>alert(5)</script>">data</a>
<a id="web" href="https://www.example.org/p?utm_source=news&amp;id=7">web</a>
<a id="mail" href="mailto:a@example.test">mail</a>
<a id="anchor" href="#t">anchor</a>
<form action="http://forms.example/x"><input name="q"><button formaction="http://forms.example/y">go</button></form>
<iframe src="http://frames.example/"></iframe>
<object data="http://objects.example/x"></object><embed src="http://objects.example/y">
<div id="styled" style="background-image: url('http://css.example/div.png'); color: red">styled</div>
</body></html>`;

function parse(srcdoc: string): Document {
  return new DOMParser().parseFromString(srcdoc, 'text/html');
}

describe('prepareMessageHtml', () => {
  it('drops active content and keeps the text', () => {
    const { srcdoc } = prepareMessageHtml(kHostile, { allowRemote: false, blockTracking: false });
    const doc = parse(srcdoc);
    expect(doc.getElementById('t')?.textContent).toBe('text');
    for (const selector of ['script', 'iframe', 'object', 'embed', 'form', 'base', 'link', 'meta[http-equiv="refresh"]']) {
      expect(doc.querySelectorAll(selector), selector).toHaveLength(0);
    }
    expect(doc.querySelector('input[name=q]')).not.toBeNull();
    expect(srcdoc).not.toMatch(/on(load|click)=|javascript:|formaction|data:text\/html/i);
  });

  it('puts its own Content-Security-Policy first, without scripts and with images only inline', () => {
    const { srcdoc } = prepareMessageHtml(kHostile, { allowRemote: false, blockTracking: false });
    const first = parse(srcdoc).head.querySelector('meta[http-equiv]');
    const csp = first?.getAttribute('content') ?? '';
    expect(first?.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(csp).toContain("script-src 'none'");
    expect(csp).toContain("form-action 'none'");
    expect(csp).toContain("frame-src 'none'");
    expect(csp).toMatch(/img-src data: cid:;/);
    expect(csp).not.toMatch(/https?:/);
  });

  it('sends links outside the app and removes those of other schemes', () => {
    const doc = parse(prepareMessageHtml(kHostile, { allowRemote: false, blockTracking: false }).srcdoc);
    for (const id of ['web', 'mail']) {
      expect(doc.getElementById(id)?.getAttribute('target'), id).toBe('_blank');
      expect(doc.getElementById(id)?.getAttribute('rel'), id).toBe('noopener noreferrer');
    }
    expect(doc.getElementById('web')?.getAttribute('href')).toContain('utm_source=news');
    expect(doc.getElementById('js')?.hasAttribute('href')).toBe(false);
    expect(doc.getElementById('data')?.hasAttribute('href')).toBe(false);
    expect(doc.getElementById('anchor')?.getAttribute('href')).toBe('#t');
  });

  it('holds remote resources back and counts them, until they are allowed', () => {
    const blocked = prepareMessageHtml(kHostile, { allowRemote: false, blockTracking: false });
    const doc = parse(blocked.srcdoc);
    expect(doc.getElementById('remote')?.hasAttribute('src')).toBe(false);
    expect(doc.getElementById('inline')?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    expect(blocked.srcdoc).not.toMatch(/url\(\s*['"]?http/i);
    expect(doc.getElementById('styled')?.getAttribute('style')).toContain('color: red');
    // The image, the pixel, the style sheet's url and @import, the div's background. (SVG is left
    // to the browser test: the DOM used here does not parse it as browsers do.)
    expect(blocked.remoteCount).toBe(5);

    const allowed = prepareMessageHtml(kHostile, { allowRemote: true, blockTracking: false });
    expect(parse(allowed.srcdoc).getElementById('remote')?.getAttribute('src')).toBe('http://images.example/a.png');
    expect(allowed.srcdoc).toMatch(/img-src data: cid: https: http:/);
  });

  it('with tracking blocked, drops 1×1 pixels and strips tracking parameters even when images load', () => {
    const { srcdoc, trackersRemoved } = prepareMessageHtml(kHostile, { allowRemote: true, blockTracking: true });
    const doc = parse(srcdoc);
    expect(trackersRemoved).toBe(1);
    expect(doc.getElementById('pixel')).toBeNull();
    expect(doc.getElementById('web')?.getAttribute('href')).toBe('https://www.example.org/p?id=7');
  });
});

describe('stripTrackingParams', () => {
  it.each([
    ['https://a.example/x?utm_source=a&utm_medium=b&id=1', 'https://a.example/x?id=1'],
    ['https://a.example/x?FBCLID=z', 'https://a.example/x'],
    ['https://a.example/x?id=1', 'https://a.example/x?id=1'],
    ['mailto:a@example.test?utm_source=a', 'mailto:a@example.test?utm_source=a'],
    ['not a url', 'not a url'],
  ])('%s', (input, output) => {
    expect(stripTrackingParams(input)).toBe(output);
  });
});

describe('plainTextDocument', () => {
  it('shows markup in a text body as text', () => {
    const doc = parse(plainTextDocument('<script>alert(1)</script> & more'));
    expect(doc.querySelectorAll('script')).toHaveLength(0);
    expect(doc.body.textContent).toBe('<script>alert(1)</script> & more');
  });
});

describe('dark theme', () => {
  const kSimple = '<p>Hello <b>there</b>, see <a href="https://www.example.org/">the page</a>.</p>';
  const kNewsletter =
    '<body bgcolor="#0b3d2e" text="#ffffff" onload="alert(1)"><table><tr><td style="padding:8px">Our <font color="#ffd54f">autumn</font> sale</td></tr></table></body>';
  const csp = (srcdoc: string) => parse(srcdoc).querySelector('meta[http-equiv]')?.getAttribute('content');
  const darkCanvas = (srcdoc: string) => /color-scheme:dark/.test(srcdoc);

  it.each([
    ['simple HTML in the dark theme', kSimple, true, true],
    ['simple HTML in the light theme', kSimple, false, false],
    ['a newsletter that colours its body', kNewsletter, true, false],
    ['a mail that sets one text colour in CSS', '<style>p { color: #333 }</style><p>x</p>', true, false],
    ['a mail whose remote background is blocked', '<div style="background-image:url(http://img.example/bg.png)">x</div>', true, false],
  ])('%s: dark canvas %s', (_name, html, dark, expected) => {
    const light = prepareMessageHtml(html, { allowRemote: false, blockTracking: false });
    const out = prepareMessageHtml(html, { allowRemote: false, blockTracking: false, dark });
    expect(out.dark).toBe(expected);
    expect(darkCanvas(out.srcdoc)).toBe(expected);
    // The wall stays as it is whatever the theme.
    expect(csp(out.srcdoc)).toBe(csp(light.srcdoc));
  });

  it("keeps a designed mail's body colours and drops its handlers", () => {
    const body = parse(prepareMessageHtml(kNewsletter, { allowRemote: false, blockTracking: false, dark: true }).srcdoc).body;
    expect(body.getAttribute('bgcolor')).toBe('#0b3d2e');
    expect(body.getAttribute('text')).toBe('#ffffff');
    expect(body.hasAttribute('onload')).toBe(false);
  });

  it('shows a text body light on dark', () => {
    expect(darkCanvas(plainTextDocument('hi', true))).toBe(true);
    expect(darkCanvas(plainTextDocument('hi'))).toBe(false);
  });
});
