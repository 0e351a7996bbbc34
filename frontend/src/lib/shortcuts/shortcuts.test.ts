import { describe, expect, it } from 'vitest';
import { comboLabels, matchesCombo, parseCombo, ShortcutLayer } from './shortcuts';

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe('matchesCombo', () => {
  it.each([
    { combo: 'ctrl+k', ev: key('k', { ctrlKey: true }), want: true },
    { combo: 'ctrl+k', ev: key('K', { metaKey: true }), want: true },
    { combo: 'ctrl+k', ev: key('k'), want: false },
    { combo: 'k', ev: key('k', { ctrlKey: true }), want: false },
    { combo: 'ctrl+shift+r', ev: key('R', { ctrlKey: true, shiftKey: true }), want: true },
    { combo: 'ctrl+shift+r', ev: key('r', { ctrlKey: true }), want: false },
    { combo: '?', ev: key('?', { shiftKey: true }), want: true },
    { combo: 'arrowdown', ev: key('ArrowDown'), want: true },
    { combo: 'ctrl++', ev: key('+', { ctrlKey: true }), want: true },
  ])('$combo', ({ combo, ev, want }) => {
    expect(matchesCombo(parseCombo(combo), ev)).toBe(want);
  });
});

describe('ShortcutLayer', () => {
  function press(layer: ShortcutLayer, target: EventTarget, k: string, init: KeyboardEventInit = {}) {
    const ev = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
    Object.defineProperty(ev, 'target', { value: target });
    return { handled: layer.handle(ev), prevented: ev.defaultPrevented };
  }

  it('plain keys stay with text fields, Ctrl combinations do not', () => {
    const layer = new ShortcutLayer();
    const ran: string[] = [];
    layer.register({ combo: 'j', run: () => ran.push('j') }, { combo: 'ctrl+k', run: () => ran.push('ctrl+k') });
    const input = document.createElement('input');
    const checkbox = Object.assign(document.createElement('input'), { type: 'checkbox' });
    const div = document.createElement('div');

    expect(press(layer, input, 'j').handled).toBe(false);
    expect(press(layer, checkbox, 'j').handled).toBe(true);
    expect(press(layer, div, 'j')).toEqual({ handled: true, prevented: true });
    expect(press(layer, input, 'k', { ctrlKey: true }).handled).toBe(true);
    expect(ran).toEqual(['j', 'j', 'ctrl+k']);
  });

  it('the newest binding wins until it is removed; a false condition passes the key on', () => {
    const layer = new ShortcutLayer();
    const ran: string[] = [];
    layer.register({ combo: 'escape', run: () => ran.push('shell') });
    const off = layer.register({ combo: 'escape', run: () => ran.push('module') });
    let searching = false;
    layer.register({ combo: 'escape', when: () => searching, run: () => ran.push('search') });
    const body = document.body;
    press(layer, body, 'Escape');
    searching = true;
    press(layer, body, 'Escape');
    searching = false;
    off();
    press(layer, body, 'Escape');
    expect(ran).toEqual(['module', 'search', 'shell']);
  });

  it('does nothing for keys nobody bound', () => {
    const layer = new ShortcutLayer();
    expect(press(layer, document.body, 'x')).toEqual({ handled: false, prevented: false });
  });
});

describe('comboLabels', () => {
  it.each([
    { combo: 'ctrl+shift+r', want: ['Ctrl', 'Shift', 'R'] },
    { combo: '?', want: ['?'] },
    { combo: 'arrowdown', want: ['↓'] },
    { combo: 'enter', want: ['Enter'] },
  ])('$combo', ({ combo, want }) => expect(comboLabels(combo)).toEqual(want));
});
