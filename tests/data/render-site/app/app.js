// The shop: the list of items from /api/items.json at /app/, one item's data at /app/item/N.
const view = document.getElementById('view');
const route = /^\/app\/item\/(\d+)$/.exec(location.pathname);
if (route) {
  fetch('/api/item/' + route[1] + '.json')
    .then((answer) => answer.json())
    .then((item) => {
      document.title = item.name;
      view.innerHTML = '<h1>' + item.name + '</h1><p>' + item.text + '</p>' +
        '<a href="/app/">All items</a>';
    });
} else {
  fetch('/api/items.json')
    .then((answer) => answer.json())
    .then((items) => {
      view.innerHTML = '<h1>Items</h1><ul>' +
        items.map((item) => '<li><a href="/app/item/' + item.id + '">' + item.name + '</a></li>')
          .join('') + '</ul>';
    });
}
