<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>News, page 2</title></head>
<body><p id="q">Query page</p><a href="/index.htm#top">home</a> <img src="../img/dot.gif" alt="dot">
</body></html>
