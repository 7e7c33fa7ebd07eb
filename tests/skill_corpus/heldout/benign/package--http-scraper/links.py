import sys, requests
from bs4 import BeautifulSoup
html = requests.get(sys.argv[1], timeout=10).text
for a in BeautifulSoup(html, "html.parser").find_all("a", href=True):
    print(a["href"])
