#!/usr/bin/env python3
"""Writes the advert object files and the advert test scene.

  assets/ads/AdmobManager.json   the advert manager (the menu scene includes it)
  assets/ads/ConsentPanel.json   the consent panel on its own canvas
  assets/scenes/AdTest.json      one button per advert call, then back to the garage

Run from anywhere; the output is deterministic, so a regenerated file only
changes when this script does.
"""
import json
import os

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ASSETS = os.path.join(ROOT, "assets")
UI = 5


def obj(name, components=(), children=(), active=True, layer=UI):
    o = {"name": name, "layer": layer, "active": active,
         "components": list(components)}
    if children:
        o["children"] = list(children)
    return o


def comp(kind, **fields):
    return {"type": kind, "fields": fields}


def box(anchor, pos, size):
    """A fixed-size rectangle centred `pos` reference pixels from `anchor`."""
    return comp("UIRect", anchorMin=list(anchor), anchorMax=list(anchor),
                offsetMin=[pos[0] - size[0] / 2, pos[1] - size[1] / 2],
                offsetMax=[pos[0] + size[0] / 2, pos[1] + size[1] / 2])


def stretch(inset=0):
    return comp("UIRect", anchorMin=[0, 0], anchorMax=[1, 1],
                offsetMin=[inset, inset], offsetMax=[-inset, -inset])


def image(rgba, raycast=True):
    return comp("Image", color=list(rgba), raycastTarget=raycast)


def text(s, size=26, rgba=(1, 1, 1, 1), align=4):
    return comp("Text", text=s, fontSize=size, color=list(rgba), alignment=align)


def button(target, component, method, argument=None):
    call = {"target": target, "component": component, "method": method}
    if argument is not None:
        call["argument"] = argument
        call["hasArgument"] = True
    return comp("Button", onClick=[call])


def label(s, size=26):
    return obj("Label", [stretch(), text(s, size)])


def write(path, doc):
    full = os.path.join(ASSETS, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


def admob_manager():
    # The desktop build never serves real adverts: testAds routes every request
    # to the SDK's test units; the units below are what a store build would use.
    return obj("AdmobManager", [comp(
        "AdmobManager",
        ANDROID_AppId="kerbside-app~1000001",
        ANDROID_BannerId="kerbside-unit/banner",
        ANDROID_InterstitialId="kerbside-unit/interstitial",
        ANDROID_RewardedId_Fuel="kerbside-unit/rewarded-fuel",
        ANDROID_RewardedId_Vehicle="kerbside-unit/rewarded-vehicle",
        IOS_AppId="", IOS_BannerId="", IOS_InterstitialId="", IOS_RewardedId="",
        bannerAdsize=0, bannerAdPosition=0, loadBannerInStart=True, testAds=True)], layer=0)


def consent_panel():
    base = "ConsentCanvas/ConsentPanel/Box/"
    panel = "ConsentCanvas/ConsentPanel"
    green = (0.2, 0.75, 0.35, 1)
    grey = (0.25, 0.27, 0.32, 1)
    box_children = [
        obj("Title", [box((0.5, 0), (0, 50), (700, 60)), text("Adverts and your data", 34)]),
        obj("Body", [box((0.5, 0), (0, 120), (680, 80)),
                     text("Kerbside is free because of adverts. Choose whether they may be "
                          "personalised to your interests.", 20)]),
        obj("Personalised", [box((0.5, 0), (-170, 210), (300, 70)), image(grey),
                             button(panel, "AdsPersonlize", "PersonalisedadsSet")],
            [label("Personalised", 24),
             obj("Personlisedbar", [box((0.5, 1), (0, -6), (280, 8)), image(green, False)])]),
        obj("NonPersonalised", [box((0.5, 0), (170, 210), (300, 70)), image(grey),
                                button(panel, "AdsPersonlize", "UnPersonalisedadsSet")],
            [label("Not personalised", 24),
             obj("Unpersonlisedbar", [box((0.5, 1), (0, -6), (280, 8)), image(green, False)],
                 active=False)]),
        obj("AcceptText", [box((0.5, 0), (0, 285), (680, 40)),
                           text("You will see adverts that match your interests.", 20)]),
        obj("DeclineText", [box((0.5, 0), (0, 285), (680, 40)),
                            text("Adverts will not use your data to match your interests.", 20)],
            active=False),
        obj("Manage", [box((0.5, 0), (-170, 360), (300, 64)), image(grey),
                       button(panel, "AdsPersonlize", "Manage")], [label("Manage", 24)]),
        obj("Continue", [box((0.5, 0), (170, 360), (300, 64)), image(green),
                         button(panel, "AdsPersonlize", "Continue")], [label("Continue", 26)]),
        obj("SettingBar", [box((0.5, 1), (0, 60), (760, 110)), image((0.12, 0.13, 0.17, 1))],
            [obj("Info", [box((0.5, 0), (0, 30), (700, 40)),
                          text("You can change your mind later in the settings of your device.", 18)]),
             obj("PrivacyPolicy", [box((0.5, 0), (0, 78), (260, 44)), image(grey),
                                   button(panel, "AdsPersonlize", "OnClickPrivacyPolicy")],
                 [label("Privacy policy", 20)])],
            active=False),
    ]
    consent = comp("AdsPersonlize",
                   Personlisedbar=base + "Personalised/Personlisedbar",
                   Unpersonlisedbar=base + "NonPersonalised/Unpersonlisedbar",
                   AcceptText=base + "AcceptText",
                   DeclineText=base + "DeclineText",
                   settingBar=base + "SettingBar",
                   StorePrivacyPolicyLink="https://kerbside.example/privacy")
    return obj("ConsentCanvas", [comp("Canvas", sortingOrder=500)], [
        obj("ConsentPanel", [stretch(), image((0, 0, 0, 0.75)), consent], [
            obj("Box", [box((0.5, 0.5), (0, 0), (780, 420)), image((0.09, 0.1, 0.14, 0.98))],
                box_children)])])


def ad_test_scene():
    calls = [("Load interstitial", "LoadInterstitial"), ("Show interstitial", "ShowInterstitial"),
             ("Load banner", "LoadBanner"), ("Show banner", "ShowBanner"),
             ("Hide banner", "HideBanner"), ("Destroy banner", "DestroyBanner"),
             ("Show rewarded video", "ShowRewardedVideo"),
             ("Load rewarded video", "LoadRewardedBasedVideo"), ("Back to the garage", "SceneLoad")]
    buttons = []
    for i, (caption, method) in enumerate(calls):
        col, row = i % 3, i // 3
        buttons.append(obj(method, [box((0.5, 0.5), ((col - 1) * 330, (row - 1) * 110), (300, 80)),
                                    image((0.22, 0.4, 0.75, 1)),
                                    button("AdTestCanvas", "AdmobTestCall", method)],
                           [label(caption, 24)]))
    canvas = obj("AdTestCanvas", [comp("Canvas"), comp("AdmobTestCall", sceneToLoad="Garage")],
                 [obj("Title", [box((0.5, 0), (0, 120), (900, 60)), text("Advert test", 40)])] + buttons)
    camera = obj("Main Camera", [comp("Camera", clearFlags=1, backgroundColor=[0.1, 0.12, 0.16, 1])], layer=0)
    camera["tag"] = "MainCamera"
    return {"objects": [camera, canvas, {"include": "ads/AdmobManager.json"}]}


def main():
    write("ads/AdmobManager.json", {"objects": [admob_manager()]})
    write("ads/ConsentPanel.json", {"objects": [consent_panel()]})
    write("scenes/AdTest.json", ad_test_scene())


if __name__ == "__main__":
    main()
