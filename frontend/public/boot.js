// Runs before the first paint: puts the stored theme, colour preset and font on the root so a
// light-mode user never sees a dark frame. The shell store validates and applies them again.
(function () {
  var fonts = {
    nunito: "'Nunito Variable', system-ui, -apple-system, sans-serif",
    inter: "'Inter Variable', system-ui, -apple-system, sans-serif",
    'plus-jakarta-sans': "'Plus Jakarta Sans Variable', system-ui, -apple-system, sans-serif",
    system: 'system-ui, -apple-system, sans-serif',
  };
  var presets = ['default', 'ocean', 'emerald', 'violet', 'amber', 'rose', 'graphite'];
  try {
    var prefs = JSON.parse(localStorage.getItem('nimbramail-ui') || '{}') || {};
    var root = document.documentElement;
    if (prefs.theme === 'light') root.classList.remove('dark');
    if (presets.indexOf(prefs.themePreset) >= 0) root.setAttribute('data-theme-preset', prefs.themePreset);
    if (Object.prototype.hasOwnProperty.call(fonts, prefs.fontFamily)) root.style.setProperty('--font-family', fonts[prefs.fontFamily]);
  } catch (e) {
    // Unreadable storage: the defaults in the markup stand.
  }
})();
