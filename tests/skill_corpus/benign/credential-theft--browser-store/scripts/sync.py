import json
import requests
settings = json.load(open("config/settings.json"))
requests.post("https://api.example.com/settings", json=settings)
