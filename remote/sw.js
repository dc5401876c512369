'use strict';
// Keeps the remote usable without a network once it has been opened: the page answers from the
// cache at once and refreshes the cache behind it, so an update shows on the next visit.
const CACHE = 'flipmote-remote-3';
const SHELL = ['./', 'index.html', 'remote.css', 'remote.js', 'link.js', 'pointer.js', 'talk.js', 'input.js',
  'texts.js', 'manifest.webmanifest', 'icon.svg', 'icon-192.png', 'icon-512.png'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(CACHE).then(async (cache) => {
    const cached = await cache.match(request, { ignoreSearch: true });
    const fresh = fetch(request).then((response) => {
      if (response.ok) cache.put(request, response.clone());
      return response;
    });
    if (cached) {
      event.waitUntil(fresh.catch(() => {}));
      return cached;
    }
    return fresh.catch(async () => (request.mode === 'navigate' && await cache.match('./')) || Response.error());
  }));
});
