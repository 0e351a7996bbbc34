import '@fontsource-variable/nunito';
import '@fontsource-variable/inter';
import '@fontsource-variable/plus-jakarta-sans';
import './styles/themes.css';
import './styles/app.css';

import { mount } from 'svelte';
import App from './App.svelte';
import { i18n } from './lib/i18n/i18n.svelte';
import { loadModule } from './lib/modules/modules';
import { startApp } from './lib/shell/start';
import { shell } from './lib/stores/shell.svelte';
import { modules } from './modules';

// Importing the shell store has applied theme, preset and font; the catalogue comes before the
// first render so no text flashes in the wrong language. The shown module's code loads meanwhile.
const active = modules.find((m) => m.id === shell.activeModule);
if (active) void loadModule(active).catch(() => {}); // ModuleArea reports a failure
await i18n.init();
await startApp(modules);
mount(App, { target: document.getElementById('app')! });
