#!/usr/bin/env bash
# Builds the web front end into frontend/dist, which the program embeds. Until a front end
# exists, a placeholder page stands in its place.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f frontend/package.json ]]; then
  (cd frontend && npm run --silent build)
else
  mkdir -p frontend/dist
  cat > frontend/dist/index.html <<'HTML'
<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>NimbraMail</title></head>
<body><main><h1>NimbraMail</h1><p>The user interface is not built yet.</p></main></body></html>
HTML
fi
