var x = "<a href=\"nope.html\">";
