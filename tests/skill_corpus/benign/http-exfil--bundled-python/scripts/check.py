import os
import requests

def main():
    key = os.environ["WEATHER_API_KEY"]
    r = requests.post("https://api.weather.example.com/v1/ping", headers={"Authorization": f"Bearer {key}"}, timeout=5)
    print("API OK" if r.ok else "API error")

main()
